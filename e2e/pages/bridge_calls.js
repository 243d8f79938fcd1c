// Makes an admitted call and a refused one through the page bridge and
// reports both results to the harness.
(async () => {
  const bridge = window.__SKELVANE_BRIDGE__;
  const result = { kind: "bridge", transport: document.body.dataset.transport };
  if (result.transport === "message") await window.postedMessagesFromNowOn();
  try {
    result.version = await bridge.invoke("plugin:app|version");
  } catch (e) {
    result.versionError = String(e);
  }
  try {
    await bridge.invoke("plugin:deep-link|register", { protocol: "skelvane" });
    result.refused = null;
  } catch (e) {
    result.refused = String(e);
  }
  // Whether this page may reach the protocol at all (it may not under the
  // message page's policy, so its replies there came by posted message).
  try {
    await fetch("ipc://localhost/probe", { method: "OPTIONS" });
    result.protocolReachable = true;
  } catch (e) {
    result.protocolReachable = false;
  }
  fetch("/report", { method: "POST", body: JSON.stringify(result) });
})();
