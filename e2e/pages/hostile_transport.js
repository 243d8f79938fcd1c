// ?transport=message moves the document to posted messages before anything
// else: a request the engine refuses to send (a header name with a space)
// fails, and the bridge sends every later call of the document by message.
window.useTransport = async () => {
  const bridge = window.__SKELVANE_BRIDGE__;
  const transport = new URLSearchParams(location.search).get("transport") || "protocol";
  if (transport === "message") {
    bridge.invoke("plugin:app|version", {}, { headers: { "bad header": "x" } }).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  return transport;
};

// Listens to `event` for any target, emits `payload` to it and gives what
// the listener heard.
window.emitAndHear = async (event, payload) => {
  const bridge = window.__SKELVANE_BRIDGE__;
  let hear;
  const heard = new Promise((resolve) => { hear = resolve; });
  await bridge.invoke("plugin:event|listen", { event, target: { kind: "Any" },
                                               handler: bridge.transformCallback((e) => hear(e.payload)) });
  await bridge.invoke("plugin:event|emit", { event, payload });
  return heard;
};
