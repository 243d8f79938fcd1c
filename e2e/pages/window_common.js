// Helpers of the window pages: calls through the page bridge, reports to the
// harness, and gates that hold a page until the harness has checked the screen.
const bridge = window.__SKELVANE_BRIDGE__;
const windowCall = (op, args) => bridge.invoke("plugin:window|" + op, args || {});
const webviewCall = (op, args) => bridge.invoke("plugin:webview|" + op, args || {});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });

async function attempt(promise) {
  try {
    const result = await promise;
    return { result: result === undefined ? null : result };
  } catch (e) {
    return { error: String(e) };
  }
}

// Polls until test() is true; false after `ms`.
async function until(test, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return true;
    await sleep(100);
  }
  return false;
}

async function gate(name) {
  for (;;) {
    const r = await fetch("/gate/" + name, { cache: "no-store" });
    if (r.ok) return;
    await sleep(100);
  }
}

// Runs the steps; a failure is reported instead of hanging the test.
async function runSteps(steps) {
  try {
    await steps();
  } catch (e) {
    await report({ kind: "window-failure", error: String(e) });
  }
}
