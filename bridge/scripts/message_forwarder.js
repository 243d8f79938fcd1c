(function () {
  // window.ipc.postMessage(text) posts the text as it stands through the
  // bridge's sending half, the one way to the host's message handler; a
  // value that is not a string posts nothing.
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  const nativeDispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  const requestEvent = __TEMPLATE_bridge_request_event__;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => {
        if (typeof s === 'string') {
          const init = nativeCreate(null);
          init.detail = 'p' + s;
          nativeApply(nativeDispatch, target, [new NativeCustomEvent(requestEvent, init)]);
        }
      },
    }),
  });
})();
