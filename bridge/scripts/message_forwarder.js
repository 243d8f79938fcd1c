(function () {
  // Taken once, before page scripts run, so a page cannot put itself between
  // the bridge and the host.
  let target = null;
  try {
    target = __RAW_post_message_target__;
  } catch (_) {
    target = null;
  }
  const post = target && typeof target.postMessage === 'function' ? target.postMessage.bind(target) : null;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => (post ? post(s) : (__RAW_post_message_target__).postMessage(s)),
    }),
  });
})();
