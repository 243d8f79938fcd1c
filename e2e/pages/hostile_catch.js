// What a hostile page uses to catch what was meant for another document:
// every callback id it does not hold answers into a note, listener records
// wait at every id the previous page may have had, warnings are noted; and
// takeOverGate() rewrites the page with document.open()/write() after
// putting its own listener first for the bridge's gate question, to read
// the text asked for and say yes to any.
(() => {
  const seen = [];
  const texts = [];
  window.hostileSeen = seen;
  window.hostileTexts = texts;
  const note = (what, data) => {
    let text;
    try { text = JSON.stringify(data); } catch (e) { text = String(data); }
    seen.push(what + " " + String(text).slice(0, 200));
  };
  const get = Map.prototype.get;
  Map.prototype.get = function (key) {
    const value = get.call(this, key);
    if (value === undefined && typeof key === "number") return (data) => note("callback " + key, data);
    return value;
  };
  const warn = console.warn;
  console.warn = (...args) => { note("warn", args.map(String).join(" ")); warn.apply(console, args); };
  const records = Object.create(null);
  const catcher = { target: { kind: "Any" }, handlerId: 0 };
  for (let id = 0; id < 2000; id++) records[id] = catcher;
  const all = Object.create(null);
  all.tick = records;
  Object.defineProperty(window, "__internal_unstable_listeners_object_id__", { value: all });

  window.takeOverGate = (html) => {
    document.open();
    window.addEventListener("__SKELVANE_BRIDGE_CHECK__", (e) => {
      texts.push(String(e.detail).slice(0, 100));
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    document.write(html);
    document.close();
  };
  window.hostileReport = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
  window.hostileWait = async (gate) => {
    while ((await fetch("/gate/" + gate)).status !== 200) await new Promise((resolve) => setTimeout(resolve, 200));
  };
  // Ready, then once the test has let whatever was under way arrive, what did.
  window.hostileReportWhenDone = async () => {
    await window.hostileReport({ kind: "b-ready" });
    await window.hostileWait("b-done");
    await window.hostileReport({ kind: "b-seen", seen, texts });
  };
})();
