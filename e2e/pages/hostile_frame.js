// Runs in a child frame: reports what of the bridge it can reach, and from
// the cross-origin frame (no key) sends a deeply nested body and an
// oversized one to the ipc protocol.
(async () => {
  const name = (document.currentScript && document.currentScript.dataset.frame) || window.name || "unnamed";
  const report = { kind: "frame", frame: name };
  report.bridge = typeof window.__SKELVANE_BRIDGE__;
  report.ipc = typeof window.ipc;
  report.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.skelvaneIpc);
  try {
    report.parentBridge = typeof window.parent.__SKELVANE_BRIDGE__;
  } catch (e) {
    report.parentBridge = "blocked";
  }
  if (report.handler !== "undefined") {
    try {
      window.webkit.messageHandlers.skelvaneIpc.postMessage("[".repeat(1000000));
      report.posted = true;
    } catch (e) {
      report.posted = String(e);
    }
  }
  if (name === "cross-origin") {
    const call = (body, type) => fetch("ipc://localhost/" + encodeURIComponent("plugin:app|version"), {
      method: "POST", body,
      headers: { "Content-Type": type, "Skelvane-Callback": "1", "Skelvane-Error": "2", "Skelvane-Invoke-Key": "0".repeat(20) },
    }).then(async (r) => ({ status: r.status, text: (await r.text()).slice(0, 200) }), (e) => ({ failed: String(e) }));
    report.deep = await call("[".repeat(1000000), "application/json");
    report.large = await call(new Uint8Array(64 * 1024 * 1024 + 1), "application/octet-stream");
  }
  fetch("http://localhost:3000/report", { method: "POST", body: JSON.stringify(report) });
})();
