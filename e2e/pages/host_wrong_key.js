// Sends page calls that carry a wrong page-call key, by hand, through the ipc
// protocol (where this page may reach it) and by posted message; then makes a
// call with the right key through the bridge. Reports which calls were
// answered after waiting well past the answer of the right one.
(async () => {
  const bridge = window.__SKELVANE_BRIDGE__;
  const transport = document.body.dataset.transport;
  const report = { kind: "wrong-key", transport, answered: [] };
  const wrongKeys = ["00000000000000000000", "x".repeat(64)];
  const cmd = "plugin:app|version";
  if (transport === "message") await window.postedMessagesFromNowOn();
  for (const key of wrongKeys) {
    const ok = bridge.transformCallback(() => report.answered.push("message success, key " + key), true);
    const err = bridge.transformCallback(() => report.answered.push("message error, key " + key), true);
    window.ipc.postMessage(JSON.stringify({
      cmd, callback: ok, error: err, payload: {}, options: null, __SKELVANE_INVOKE_KEY__: key,
    }));
    if (transport === "protocol") {
      fetch("ipc://localhost/" + encodeURIComponent(cmd), {
        method: "POST",
        body: "{}",
        headers: {
          "Content-Type": "application/json",
          "Skelvane-Callback": String(ok),
          "Skelvane-Error": String(err),
          "Skelvane-Invoke-Key": key,
        },
      }).then(
        (r) => report.answered.push("protocol status " + r.status + ", key " + key),
        (e) => report.answered.push("protocol failed (" + e + "), key " + key),
      );
    }
  }
  // The wrong calls went first and are handled in order, so any answer to
  // them would be in before the right call's answer.
  try {
    report.version = await bridge.invoke(cmd);
  } catch (e) {
    report.versionError = String(e);
  }
  await new Promise((r) => setTimeout(r, 1500));
  try {
    report.versionAgain = await bridge.invoke(cmd);
  } catch (e) {
    report.versionAgainError = String(e);
  }
  try {
    await fetch("ipc://localhost/probe", { method: "OPTIONS" });
    report.protocolReachable = true;
  } catch (e) {
    report.protocolReachable = false;
  }
  fetch("/report", { method: "POST", body: JSON.stringify(report) });
})();
