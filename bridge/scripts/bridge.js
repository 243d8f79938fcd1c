(function () {
  // The page's half of the bridge: it encodes each call in the page (a
  // replacer and to_ipc_key are the page's own), hands it to the sending
  // half, which alone holds the key, and passes protocol replies to
  // runCallback. It holds nothing that page code could not make itself.
  // Calls and replies cross between the halves as texts where they can: a
  // string passes between script worlds as it stands, an object is copied.
  const bridge = window[__TEMPLATE_bridge_global__];
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  const nativeDispatch = EventTarget.prototype.dispatchEvent;
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const NativeCustomEvent = CustomEvent;
  const nativeDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const nativeStringify = JSON.stringify;
  const nativeParse = JSON.parse;
  const nativeIndexOf = String.prototype.indexOf;
  const nativeSlice = String.prototype.slice;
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
  // Calls sent by protocol, by a number of this half's own, until their
  // reply: a failed request is sent again by posted message.
  const inFlight = new Map();
  let lastCall = 0;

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

  // A protocol call: "f", a JSON array (the call's number, command, success
  // and error ids, content type, then header names and values), a line
  // break and the body text; a body of bytes goes beside the array.
  function sendByProtocol(record, cmd, payload, options) {
    const { contentType, data } = processIpcMessage(payload);
    const call = ++lastCall;
    inFlight.set(call, record);
    let head = '[' + call + ',' + nativeStringify(String(cmd)) + ',' + nativeStringify(String(record.callback)) +
      ',' + nativeStringify(String(record.error)) + ',' + nativeStringify(contentType);
    const pairs = headerPairs(options && options.headers);
    if (pairs !== null) {
      for (let i = 0; i < pairs.length; i++) {
        head += ',' + nativeStringify(pairs[i][0]) + ',' + nativeStringify(pairs[i][1]);
      }
    }
    head += ']';
    if (typeof data === 'string') {
      hand('f' + head + '\n' + data);
    } else {
      // A plain array of byte values is sent as those bytes; a request body
      // would otherwise carry the array's text ("1,2,255").
      hand({ head: head, data: nativeIsArray(data) ? nativeUint8ArrayFrom(data) : data });
    }
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      sendByProtocol({ message: message, callback: callback, error: error }, cmd, payload, options);
    } else {
      const copy = Object.assign({}, options || {});
      copy.customProtocolIpcBlocked = customProtocolIpcFailed;
      const { data } = processIpcMessage({ cmd, callback, error, options: copy, payload });
      // "k": the sending half adds the key to this call text.
      hand('k' + data);
    }
  }

  function fallBack(call, reason) {
    const record = inFlight.get(call);
    if (record === undefined) {
      return;
    }
    inFlight.delete(call);
    console.warn('Skelvane: IPC custom protocol failed, falling back to posted messages', reason);
    customProtocolIpcFailed = true;
    sendIpcMessage(record.message);
  }

  function answer(call, ok, body) {
    const record = inFlight.get(call);
    if (record !== undefined) {
      inFlight.delete(call);
      bridge.runCallback(ok ? record.callback : record.error, body);
    }
  }

  // Replies: "j" or "t" (success) and "J" or "T" (error) with the call's
  // number, ":" and a JSON or plain text; bodies of bytes and failed
  // requests come as records.
  nativeApply(nativeAddListener, target, [replyEvent, (event) => {
    const detail = nativeApply(nativeDetail, event, []);
    if (typeof detail === 'string') {
      const colon = nativeApply(nativeIndexOf, detail, [':']);
      const call = +nativeApply(nativeSlice, detail, [1, colon]);
      if (colon < 1 || !inFlight.has(call)) {
        return;
      }
      const kind = detail[0];
      let body = nativeApply(nativeSlice, detail, [colon + 1]);
      if (kind === 'j' || kind === 'J') {
        try {
          body = nativeParse(body);
        } catch (e) {
          fallBack(call, String(e));
          return;
        }
      }
      answer(call, kind === 'j' || kind === 't', body);
    } else if (typeof detail === 'object' && detail !== null) {
      if ('failed' in detail) {
        fallBack(detail.failed, detail.reason);
      } else {
        answer(detail.call, detail.ok === true, detail.body);
      }
    }
  }]);

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });

  // Every script the host sends a document runs behind this gate: true only
  // when the sending half of this document holds the text asked for. It
  // stops the question itself, so page code can neither see nor answer it;
  // where no sending half runs, nothing answers and the gate stays shut.
  const checkEvent = __TEMPLATE_bridge_check_event__;
  Object.defineProperty(window, __TEMPLATE_document_gate__, {
    value: function (text) {
      const init = nativeCreate(null);
      init.detail = text;
      init.cancelable = true;
      return !nativeApply(nativeDispatch, target, [new NativeCustomEvent(checkEvent, init)]);
    },
  });
})();
