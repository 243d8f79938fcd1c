(function () {
  // window.ipc.postMessage(text) posts the text as it stands through the
  // bridge's sending half, the one way to the host's message handler; a
  // value that is not a string posts nothing. A text longer than the host
  // reads is refused here by its length alone, before it is joined to the
  // request's mark (a copy of the whole text); the sending half checks again.
  // A run again (document.write()) finds ipc defined and leaves the first.
  if (Object.prototype.hasOwnProperty.call(window, 'ipc')) {
    return;
  }
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  const dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const nativeRemoveListener = EventTarget.prototype.removeEventListener;
  const relatedTargetOf = Function.prototype.call.bind(
    Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get);
  const NativeCustomEvent = CustomEvent;
  const nativeConsole = console;
  const nativeConsoleError = console.error;
  const requestEvent = __TEMPLATE_bridge_request_event__;
  const portEvent = __TEMPLATE_bridge_port_event__;
  const textLimit = __TEMPLATE_text_limit__;
  // The page half's port, sent once before any page script runs.
  let port = null;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => {
        if (typeof s !== 'string' || port === null) {
          return;
        }
        if (s.length > textLimit) {
          nativeApply(nativeConsoleError, nativeConsole, ['JSON error: JSON text of at least ' + s.length +
            ' bytes is longer than the limit of ' + textLimit + ' bytes']);
          return;
        }
        const init = nativeCreate(null);
        init.detail = 'p' + s;
        dispatch(port, new NativeCustomEvent(requestEvent, init));
      },
    }),
  });
  function takePort(event) {
    nativeApply(nativeRemoveListener, target, [portEvent, takePort, true]);
    port = relatedTargetOf(event);
  }
  nativeApply(nativeAddListener, target, [portEvent, takePort, true]);
})();
