(function () {
  // The page's half of the bridge: it encodes each call in the page (a
  // replacer and to_ipc_key are the page's own), hands it to the sending
  // half, which alone holds the key, and passes protocol replies to
  // runCallback. It holds nothing that page code could not make itself.
  const bridge = window[__TEMPLATE_bridge_global__];
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  const nativeDispatch = EventTarget.prototype.dispatchEvent;
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const NativeCustomEvent = CustomEvent;
  const nativeDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const nativeStringify = JSON.stringify;
  const nativeIsArray = Array.isArray;
  const nativeIsView = ArrayBuffer.isView;
  const nativeUint8ArrayFrom = Uint8Array.from.bind(Uint8Array);
  const nativeArrayFrom = Array.from;
  const nativeEntries = Object.entries;
  const nativeGetPrototypeOf = Object.getPrototypeOf;
  const nativeObjectPrototype = Object.prototype;
  const nativeKeys = Object.keys;
  const arrayBufferByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  function nativeIsArrayBuffer(value) {
    if (typeof value !== 'object' || value === null) {
      return false;
    }
    try {
      nativeApply(arrayBufferByteLength, value, []);
      return true;
    } catch (_) {
      return false;
    }
  }

  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const requestEvent = __TEMPLATE_bridge_request_event__;
  const replyEvent = __TEMPLATE_bridge_reply_event__;
  let customProtocolIpcFailed = false;
  // Calls sent by protocol, by success id, until their reply: a failed
  // request is sent again by posted message.
  const inFlight = new Map();

  function hand(detail) {
    const init = nativeCreate(null);
    init.detail = detail;
    nativeApply(nativeDispatch, target, [new NativeCustomEvent(requestEvent, init)]);
  }

  // The caller's extra headers as [name, value] pairs (a Headers object or
  // Map, a list of pairs, or a plain record).
  function headerPairs(extra) {
    if (!extra) {
      return null;
    }
    const entries = typeof extra.forEach === 'function' && !nativeIsArray(extra) && typeof extra.entries === 'function'
      ? nativeArrayFrom(extra.entries())
      : nativeIsArray(extra) ? extra : nativeEntries(extra);
    const pairs = [];
    for (const [name, value] of entries) {
      pairs.push([String(name), String(value)]);
    }
    return pairs;
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      const { contentType, data } = processIpcMessage(payload);
      inFlight.set(callback, message);
      hand({
        kind: 'fetch',
        cmd: String(cmd),
        callback: callback,
        error: error,
        contentType: contentType,
        // A plain array of byte values is sent as those bytes; a request body
        // would otherwise carry the array's text ("1,2,255").
        data: nativeIsArray(data) ? nativeUint8ArrayFrom(data) : data,
        headers: headerPairs(options && options.headers),
      });
    } else {
      const copy = Object.assign({}, options || {});
      copy.customProtocolIpcBlocked = customProtocolIpcFailed;
      const { data } = processIpcMessage({ cmd, callback, error, options: copy, payload });
      hand({ kind: 'post', text: data, keyed: true });
    }
  }

  nativeApply(nativeAddListener, target, [replyEvent, (event) => {
    const detail = nativeApply(nativeDetail, event, []);
    if (typeof detail !== 'object' || detail === null) {
      return;
    }
    if ('failed' in detail) {
      const message = inFlight.get(detail.failed);
      if (message === undefined) {
        return;
      }
      inFlight.delete(detail.failed);
      console.warn('Skelvane: IPC custom protocol failed, falling back to posted messages', detail.reason);
      customProtocolIpcFailed = true;
      sendIpcMessage(message);
    } else if (inFlight.delete(detail.callback)) {
      bridge.runCallback(detail.target, detail.body);
    }
  }]);

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });
})();
