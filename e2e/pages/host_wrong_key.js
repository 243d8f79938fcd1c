// Sends page calls that carry a wrong page-call key, by hand, through the ipc
// protocol (where this page may reach it) and by posted message; then makes a
// call with the right key through the bridge. Reports which calls were
// answered after waiting well past the answer of the right one. "flood": many
// calls with a wrong key by protocol, none by message.
(async () => {
  const bridge = window.__SKELVANE_BRIDGE__;
  const transport = document.body.dataset.transport;
  const report = { kind: "wrong-key", transport, answered: [], failed: [] };
  const wrongKeys = ["00000000000000000000", "x".repeat(64)];
  const cmd = "plugin:app|version";
  const byProtocol = (key, ok, err) =>
    fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      body: "{}",
      headers: {
        "Content-Type": "application/json",
        "Skelvane-Callback": String(ok),
        "Skelvane-Error": String(err),
        "Skelvane-Invoke-Key": key,
      },
    });
  if (transport === "message") await window.postedMessagesFromNowOn();
  if (transport === "flood") {
    // ?sent= calls at once by protocol; only the error names are kept.
    const sent = Number(new URLSearchParams(location.search).get("sent"));
    for (let i = 0; i < sent; ++i) {
      byProtocol(wrongKeys[0], 1, 2).then(
        async (r) => report.answered.push("protocol status " + r.status + ", reply header " +
          r.headers.get("Skelvane-Response") + ", " + (await r.arrayBuffer()).byteLength + " bytes"),
        (e) => report.failed.push(e.name),
      );
    }
  }
  for (const key of transport === "flood" ? [] : wrongKeys) {
    const ok = bridge.transformCallback(() => report.answered.push("message success, key " + key), true);
    const err = bridge.transformCallback(() => report.answered.push("message error, key " + key), true);
    window.ipc.postMessage(JSON.stringify({
      cmd, callback: ok, error: err, payload: {}, options: null, __SKELVANE_INVOKE_KEY__: key,
    }));
    if (transport === "protocol") {
      byProtocol(key, ok, err).then(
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
