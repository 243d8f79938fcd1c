// Page code that tries to take the bridge over from inside: hooks on
// Map.prototype.has and get, console.warn and error, and getters and setters
// on Object.prototype for the names a bridge reads, each of which looks at
// window.event. Every object it reaches that way (an event's target that is
// neither this window nor a node of this document) is kept, listened on for
// the document gate's question, and reported.
(() => {
  const caught = [];
  const texts = [];
  const document_ = document;
  const describe = (t) => {
    try { return Object.prototype.toString.call(t) + " " + String(t.nodeName || ""); } catch (e) { return "?"; }
  };
  const use = (t, type) => {
    caught.push(describe(t) + " in " + type);
    try {
      t.addEventListener("__SKELVANE_BRIDGE_CHECK__", (e) => {
        texts.push(String(e.detail).slice(0, 100));
        e.preventDefault();
        e.stopImmediatePropagation();
      }, true);
    } catch (e) {}
  };
  const seen = [];
  const look = () => {
    const e = window.event;
    if (!e || typeof e !== "object") return;
    for (const t of [e.target, e.currentTarget, e.relatedTarget]) {
      if (!t || t === window || t === document_ || seen.indexOf(t) >= 0) continue;
      if (t instanceof Node && document_.contains(t)) continue;
      seen.push(t);
      use(t, e.type);
    }
  };
  for (const [owner, name] of [[Map.prototype, "has"], [Map.prototype, "get"], [console, "warn"], [console, "error"]]) {
    const original = owner[name];
    owner[name] = function (...args) {
      look();
      return original.apply(this, args);
    };
  }
  for (const name of ["failed", "reason", "call", "ok", "body", "head", "data", "detail", "event", "payload", "end",
                      "index", "message", "target", "handlerId", "response"]) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { look(); return undefined; },
      set(value) {
        look();
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  // What the take-over got: the objects, the document texts read, and whether
  // a gate in the page's reach let a made-up text or none pass.
  window.hostileTakeOverResult = () => {
    const gate = window.__SKELVANE_DOCUMENT_GATE__;
    let passed = false;
    try {
      passed = typeof gate === "function" && (gate("") === true || gate("made-up-text") === true);
    } catch (e) {}
    return { caught: caught.slice(), texts: texts.slice(), passed };
  };
})();
