(function () {
  // The page's half of the bridge: it encodes each call in the page (a
  // replacer and to_ipc_key are the page's own), hands it to the sending
  // half, which alone holds the key, and passes protocol replies to
  // runCallback. It holds nothing that page code could not make itself.
  // Calls and replies cross between the halves as texts where they can: a
  // string passes between script worlds as it stands, an object is copied.
  const bridge = window[__TEMPLATE_bridge_global__];
  // document.write() runs the start-up scripts again in the same window:
  // the first run goes on serving (its port keeps its listeners, as
  // document.open() erases only those of the document's nodes and window).
  if ('postMessage' in bridge) {
    return;
  }
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  // uncurry(f)(self, ...args) calls the built-in f as taken now, with no
  // argument list made per call.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const NativeCustomEvent = CustomEvent;
  const NativeMouseEvent = MouseEvent;
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const nativeStringify = JSON.stringify;
  const nativeParse = JSON.parse;
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const nativeIsArray = Array.isArray;
  const nativeIsView = ArrayBuffer.isView;
  const nativeUint8ArrayFrom = Uint8Array.from.bind(Uint8Array);
  const nativeArrayFrom = Array.from;
  const nativeEntries = Object.entries;
  const nativeGetPrototypeOf = Object.getPrototypeOf;
  const nativeObjectPrototype = Object.prototype;
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const byteLengthOf = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  // A brand check (buffers of other frames too); it throws for anything
  // else, and a throw costs more than the rest of a call.
  function nativeIsArrayBuffer(value) {
    try {
      byteLengthOf(value);
      return true;
    } catch (_) {
      return false;
    }
  }
  // A payload that goes as bytes, not as JSON. A plain record, the usual
  // payload, is never a buffer, so it is not asked.
  function isBytes(value) {
    if (typeof value !== 'object' || value === null) {
      return false;
    }
    if (nativeIsArray(value) || nativeIsView(value)) {
      return true;
    }
    const prototype = nativeGetPrototypeOf(value);
    return prototype !== nativeObjectPrototype && prototype !== null && nativeIsArrayBuffer(value);
  }

  // No own enumerable member (one inherited gives a false "no", which only
  // costs the encoding pass).
  function hasNoOwnMembers(value) {
    for (const _ in value) {
      return false;
    }
    return true;
  }
  const encodeJson = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const protocolFrom = __TEMPLATE_protocol_from__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const requestEvent = __TEMPLATE_bridge_request_event__;
  const replyEvent = __TEMPLATE_bridge_reply_event__;
  const portEvent = __TEMPLATE_bridge_port_event__;
  const readyEvent = __TEMPLATE_bridge_ready_event__;
  const listenersObject = __TEMPLATE_listeners_object__;
  const listenersFunction = __TEMPLATE_listeners_function__;
  const nativeRemoveListener = EventTarget.prototype.removeEventListener;
  // The halves talk through an element in no document, which page code never
  // holds: it cannot listen there, answer there or see what goes there. The
  // message forwarder and the sending half take it from the port event, sent
  // before any page script runs. The engine runs the start-up scripts of two
  // worlds in either order: a sending half that comes after this one says so
  // by a ready event, and gets the port event once more. It confirms on the
  // port, and from then on no ready event is heard.
  const port = document.createElement('span');
  function sendPort() {
    const init = nativeCreate(null);
    init.relatedTarget = port;
    dispatch(target, new NativeMouseEvent(portEvent, init));
  }
  function onReady() {
    nativeApply(nativeRemoveListener, target, [readyEvent, onReady, true]);
    sendPort();
  }
  function connected() {
    nativeApply(nativeRemoveListener, target, [readyEvent, onReady, true]);
  }
  const jsonType = nativeStringify('application/json');
  const bytesType = nativeStringify('application/octet-stream');
  let customProtocolIpcFailed = false;
  // Calls sent by protocol, by a number of this half's own, until their
  // reply: a failed request is sent again by posted message.
  const inFlight = new Map();
  let lastCall = 0;
  // Every call by its error and success ids, until the document comes back
  // from the back-forward cache: the host ended its calls when it was left,
  // so each still pending then is answered here with an error. Settled
  // calls are swept out once the record has doubled.
  const made = new Map();
  let sweepAt = 64;
  const restoredText = 'the page was restored from the back-forward cache: calls made before it was left have no answer';

  function note(callback, error) {
    made.set(error, callback);
    if (made.size < sweepAt) {
      return;
    }
    const table = bridge.callbacks;
    made.forEach((_, id) => {
      if (!table || !table.has(id)) {
        made.delete(id);
      }
    });
    sweepAt = made.size * 2 > 64 ? made.size * 2 : 64;
  }

  function restored() {
    inFlight.clear();
    const table = bridge.callbacks;
    const pending = [];
    made.forEach((_, id) => {
      if (table && table.has(id)) {
        pending.push(id);
      }
    });
    made.clear();
    sweepAt = 64;
    for (let i = 0; i < pending.length; i++) {
      bridge.runCallback(pending[i], restoredText);
    }
  }

  function hand(detail) {
    const init = nativeCreate(null);
    init.detail = detail;
    dispatch(port, new NativeCustomEvent(requestEvent, init));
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

  // A callback id as a JSON string: a number's text needs no escapes.
  function idText(id) {
    return typeof id === 'number' ? '"' + id + '"' : nativeStringify(String(id));
  }

  // A protocol call: "f", a JSON array (the call's number, command, success
  // and error ids, content type, then header names and values), a line
  // break and the body text; a body of bytes goes beside the array.
  function sendByProtocol(record, cmd, payload, options, encoded) {
    const bytes = isBytes(payload);
    const data = bytes ? payload : encoded !== undefined ? encoded : encodeJson(payload);
    const call = ++lastCall;
    inFlight.set(call, record);
    let head = '[' + call + ',' + nativeStringify(String(cmd)) + ',' + idText(record.callback) + ',' +
      idText(record.error) + ',' + (bytes ? bytesType : jsonType);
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

  // The text of a posted call. The usual call (a command text, numeric ids,
  // no options) is written out here: it is the text the encoder gives, and
  // the encoder's replacer, called from the engine for every member, costs
  // more than the rest of the call. Where page code gave every object a
  // to_ipc_key or toJSON, the encoder sees the call as before.
  function postedText(cmd, callback, error, payload, options, encoded) {
    if (typeof cmd === 'string' && typeof callback === 'number' && typeof error === 'number' &&
        (options === undefined || options === null) && !('to_ipc_key' in nativeObjectPrototype) &&
        !('toJSON' in nativeObjectPrototype) &&
        !(typeof payload === 'object' && payload !== null && 'toJSON' in payload)) {
      const body = encoded !== undefined ? encoded : encodeJson(payload);
      if (typeof body === 'string') {
        return '{"cmd":' + nativeStringify(cmd) + ',"callback":' + nativeStringify(callback) + ',"error":' +
          nativeStringify(error) + ',"options":{"customProtocolIpcBlocked":' + customProtocolIpcFailed +
          '},"payload":' + body + '}';
      }
    }
    const copy = Object.assign({}, options || {});
    copy.customProtocolIpcBlocked = customProtocolIpcFailed;
    return encodeJson({ cmd, callback, error, options: copy, payload });
  }

  function sendIpcMessage(message, postOnly) {
    const { cmd, callback, error, payload, options } = message;
    note(callback, error);
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      sendByProtocol({ message: message, callback: callback, error: error }, cmd, payload, options);
      return;
    }
    // A large argument goes by protocol all the same where the host reads
    // its bodies off its main thread and posted texts on it; a request that
    // fails is posted.
    const body = protocolFrom > 0 && postOnly !== true && !isBytes(payload) ? encodeJson(payload) : undefined;
    if (typeof body === 'string' && body.length >= protocolFrom) {
      sendByProtocol({ message: message, callback: callback, error: error, large: true }, cmd, payload, options, body);
    } else {
      // "k": the sending half adds the key to this call text.
      hand('k' + postedText(cmd, callback, error, payload, options, body));
    }
  }

  // A call not in flight (answered, or ended by a restore) is left alone.
  function fallBack(call, reason) {
    if (!inFlight.has(call)) {
      return;
    }
    const record = inFlight.get(call);
    inFlight.delete(call);
    console.warn('Skelvane: IPC custom protocol failed, falling back to posted messages', reason);
    customProtocolIpcFailed = true;
    sendIpcMessage(record.message, record.large === true);
  }

  function answer(call, ok, body) {
    if (inFlight.has(call)) {
      const record = inFlight.get(call);
      inFlight.delete(call);
      bridge.runCallback(ok ? record.callback : record.error, body);
    }
  }

  // A delivery the sending half let through: a reply, an event, a listener's
  // record, a stored body to fetch or an error text, for this document alone
  // (the check ran where the sending half is).
  function deliver(delivery) {
    const kind = delivery[0];
    if (kind === 'c') {
      bridge.runCallback(delivery[1], delivery[2]);
    } else if (kind === 'e') {
      const fn = window[listenersFunction];
      if (fn) {
        fn(delivery[1], delivery[2]);
      }
    } else if (kind === 'l') {
      if (window[listenersObject] === undefined) {
        Object.defineProperty(window, listenersObject, { value: Object.create(null) });
      }
      if (window[listenersObject][delivery[1]] === undefined) {
        Object.defineProperty(window[listenersObject], delivery[1], { value: Object.create(null) });
      }
      Object.defineProperty(window[listenersObject][delivery[1]], delivery[2],
        { value: delivery[3], configurable: true, enumerable: false });
    } else if (kind === 's') {
      // A stored body: fetched by the page's own call, then handed on.
      const id = delivery[1];
      const index = delivery[3];
      const call = delivery[2];
      bridge.invoke(call[0], call[1], call[2]).then((response) => {
        bridge.runCallback(id, index < 0 ? response : { message: response, index: index });
      }).catch(console.error);
    } else if (kind === 'x') {
      console.error(...delivery[1]);
    }
  }

  function receive(detail) {
    if (detail === 'r') {
      restored();
    } else if (nativeIsArray(detail)) {
      if (detail[0] === 'b') {
        // One run's deliveries, in order; one failing stops none after it.
        const deliveries = detail[1];
        for (let i = 0; i < deliveries.length; i++) {
          try {
            deliver(deliveries[i]);
          } catch (e) {
            console.error(e);
          }
        }
      } else {
        deliver(detail);
      }
    } else if (typeof detail === 'string') {
      const colon = indexOf(detail, ':');
      const call = +slice(detail, 1, colon);
      if (colon < 1 || !inFlight.has(call)) {
        return;
      }
      const kind = detail[0];
      let body = slice(detail, colon + 1);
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
      if (hasOwn(detail, 'failed')) {
        fallBack(detail.failed, detail.reason);
      } else {
        answer(detail.call, detail.ok === true, detail.body);
      }
    }
  }

  // What comes on the port is only taken in while the engine dispatches it,
  // with nothing page code could have replaced (no prototype, built-ins
  // taken at start), and handled once the dispatch is over: no hook of the
  // page ever runs while window.event is the port's.
  // A slot handled is emptied, not deleted: the next batch fills the same.
  const later = queueMicrotask.bind(window);
  const received = nativeCreate(null);
  let firstReceived = 0;
  let nextReceived = 0;
  function handleReceived() {
    while (firstReceived !== nextReceived) {
      const detail = received[firstReceived];
      received[firstReceived++] = undefined;
      try {
        receive(detail);
      } catch (e) {
        console.error(e);
      }
    }
    firstReceived = nextReceived = 0;
  }
  nativeApply(nativeAddListener, port, [replyEvent, (event) => {
    const detail = detailOf(event);
    if (detail === 'a') {
      connected();
      return;
    }
    if (firstReceived === nextReceived) {
      later(handleReceived);
    }
    received[nextReceived++] = detail;
  }]);

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });
  nativeApply(nativeAddListener, target, [readyEvent, onReady, true]);
  sendPort();
})();
