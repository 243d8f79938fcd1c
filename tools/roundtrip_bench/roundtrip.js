// Page-call round trips: in the client through its page bridge, in the bare
// program straight to its echo with the request the bridge would send (the
// ipc fetch with the bridge's method, body and headers, or the posted call
// message). Reports calls per second one at a time and with 32 in flight.
(async () => {
  const params = new URLSearchParams(location.search);
  const sequentialCalls = Number(params.get("sequential") || 2000);
  const parallelCalls = Number(params.get("parallel") || 6400);
  const inFlight = Number(params.get("inflight") || 32);
  const transport = document.body.dataset.transport;
  const bridge = window.__SKELVANE_BRIDGE__;
  const cmd = "plugin:app|version";
  const key = "00000000000000000000";

  const bareFetch = () => fetch("ipc://localhost/" + encodeURIComponent(cmd), {
    method: "POST",
    body: "{}",
    headers: {
      "Content-Type": "application/json",
      "Skelvane-Callback": "1",
      "Skelvane-Error": "2",
      "Skelvane-Invoke-Key": key,
    },
  }).then((r) => {
    if (r.headers.get("Skelvane-Response") !== "ok") throw new Error("no reply header");
    return r.json();
  });

  const pending = new Map();
  let nextId = 1;
  window.__bareEcho = (message) => {
    const resolve = pending.get(message.callback);
    pending.delete(message.callback);
    if (resolve) resolve(message.payload);
  };
  const bareMessage = () => new Promise((resolve) => {
    const callback = nextId++;
    pending.set(callback, resolve);
    window.webkit.messageHandlers.skelvaneIpc.postMessage(JSON.stringify({
      cmd, callback, error: nextId++, options: { customProtocolIpcBlocked: true }, payload: {},
      __SKELVANE_INVOKE_KEY__: key,
    }));
  });

  const call = bridge ? () => bridge.invoke(cmd) : transport === "message" ? bareMessage : bareFetch;
  // The client's bridge sends its protocol requests where the page's policy
  // does not reach them; a first request that fails (a header value fetch
  // cannot send) moves this document's calls to posted messages.
  if (bridge && transport === "message") {
    await bridge.invoke(cmd, {}, { headers: { "X-Posted": "\u65e5" } }).catch(() => {});
  }
  // Before each timed phase the page waits at a gate, so the benchmark reads
  // the processes' CPU times between the phases and not during them.
  const phase = async (name) => {
    await fetch("/report", { method: "POST", body: JSON.stringify({ kind: "phase", name }) });
    while (!(await fetch("/gate/" + name)).ok) await new Promise((r) => setTimeout(r, 2));
  };
  const report = { kind: "roundtrip", mode: bridge ? "client" : "bare", transport };
  try {
    report.sample = await call();
    for (let i = 0; i < 200; i++) await call();  // warm-up; in the client also the fall-back to messages

    await phase("sequential");
    let t = performance.now();
    for (let i = 0; i < sequentialCalls; i++) await call();
    report.sequentialPerSecond = sequentialCalls / ((performance.now() - t) / 1000);

    await phase("parallel");
    t = performance.now();
    let left = parallelCalls;
    const worker = async () => {
      while (left > 0) {
        left--;
        await call();
      }
    };
    await Promise.all(Array.from({ length: inFlight }, worker));
    report.parallelPerSecond = parallelCalls / ((performance.now() - t) / 1000);
    report.inFlight = inFlight;
    report.sequentialCalls = sequentialCalls;
    report.parallelCalls = parallelCalls;
  } catch (e) {
    report.error = String(e);
  }
  fetch("/report", { method: "POST", body: JSON.stringify(report) });
})();
