(function () {
  // The sending half of the bridge: the only holder of the page-call key.
  // The page's half hands it each call as a request event on the window; it
  // sends the call with the key and hands protocol replies back as reply
  // events. Where the engine has script worlds (WebKitGTK) this script runs in
  // a world of the bridge's own, in the top frame only, and the host's message
  // handler exists in that world alone: page code can neither see nor change
  // anything used here, and no frame can post without passing through here.
  // A host without script worlds (the Windows web view) runs it before any
  // page script in the page's world; so every built-in is taken now, records
  // are made without prototypes, and nothing that holds the key is handed to a
  // function, iterator or getter that page code can reach.
  // The halves talk through the page half's port, an element in no document
  // that page code never holds (see bridge.js).
  // Every script the host sends one document runs where this half is, behind
  // the gate it defines: only here is the document's text compared. In a
  // world of the bridge's own, the host's scripts find stand-ins here for the
  // page's callbacks, listener records, console and invoke, which hand the
  // page half each delivery that passed as plain data.
  // document.write() runs the start-up scripts again in the same window: the
  // first run goes on serving, and only its window listeners, which
  // document.open() erased, are added again. The mark is defined by the first
  // run, before any page script, and cannot be replaced.
  const runs = __TEMPLATE_sender_runs__;
  if (runs in window) {
    window[runs]();
    return;
  }
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  // uncurry(f)(self, ...args) calls the built-in f as taken now, with no
  // argument list made per call (nothing of the page's is looked up).
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const fetchFrom = uncurry(window.fetch);
  const then = uncurry(Promise.prototype.then);
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const nativeRemoveListener = EventTarget.prototype.removeEventListener;
  const relatedTargetOf = uncurry(Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const NativeCustomEvent = CustomEvent;
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const headerOf = uncurry(Headers.prototype.get);
  const headersOf = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get);
  const textOf = uncurry(Response.prototype.text);
  const bytesOf = uncurry(Response.prototype.arrayBuffer);
  const nativeEncodeURIComponent = encodeURIComponent;
  const nativeToLowerCase = String.prototype.toLowerCase;
  const toLowerCase = uncurry(nativeToLowerCase);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const wellFormed = String.prototype.toWellFormed ? uncurry(String.prototype.toWellFormed) : (text) => text;
  const nativeString = String;
  const nativeIsArray = Array.isArray;
  const nativeStringify = JSON.stringify;
  const nativeParse = JSON.parse;
  const nativeConsole = console;
  const nativeConsoleError = console.error;
  const nativeBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const nativeViewLength = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get;
  const nativeDataViewLength = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
  const nativeIsView = ArrayBuffer.isView;
  const viewLengths = [nativeViewLength, nativeDataViewLength];
  const bufferLengths = [nativeBufferLength];
  const nativeOrigin = Object.getOwnPropertyDescriptor(window, 'origin');
  const nativeLocation = window.location;
  const hrefOf = uncurry((Object.getOwnPropertyDescriptor(Location.prototype, 'href') ||
    Object.getOwnPropertyDescriptor(nativeLocation, 'href')).get);
  const nativePersisted = Object.getOwnPropertyDescriptor(PageTransitionEvent.prototype, 'persisted').get;
  const nativeGetRandomValues = Crypto.prototype.getRandomValues;
  const nativeCrypto = window.crypto;
  const NativeUint32Array = Uint32Array;
  const nativeNumberToString = Number.prototype.toString;
  const nativeQueueMicrotask = queueMicrotask.bind(window);

  const __RAW_invoke_key_global__ = __TEMPLATE_invoke_key__;
  const keyMember = nativeStringify(__TEMPLATE_invoke_key_global_name__) + ':' + nativeStringify(__RAW_invoke_key_global__);
  const requestEvent = __TEMPLATE_bridge_request_event__;
  const replyEvent = __TEMPLATE_bridge_reply_event__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const protocolUrlForm = __TEMPLATE_protocol_url_form__;
  const callbackHeader = __TEMPLATE_callback_header__;
  const errorHeader = __TEMPLATE_error_header__;
  const invokeKeyHeader = __TEMPLATE_invoke_key_header__;
  const responseHeader = __TEMPLATE_response_header__;
  const postWithSource = __TEMPLATE_post_with_source__;
  const portEvent = __TEMPLATE_bridge_port_event__;
  const readyEvent = __TEMPLATE_bridge_ready_event__;
  const documentHeader = __TEMPLATE_document_header__;
  const documentMember = nativeStringify(__TEMPLATE_document_member__) + ':';
  const ownWorld = __TEMPLATE_own_world__;
  const NativePromise = Promise;
  const NativeProxy = Proxy;
  const NativeError = Error;

  // This document's own text, which every call carries: the host answers
  // it with scripts that run only where the gate finds the same text. Drawn
  // anew when the document comes back from the back-forward cache, as the
  // host ends what it knew of it once another document was shown.
  function newDocument() {
    const words = new NativeUint32Array(4);
    nativeApply(nativeGetRandomValues, nativeCrypto, [words]);
    let text = '';
    for (let i = 0; i < 4; i++) {
      text += slice(nativeApply(nativeNumberToString, words[i] + 0x100000000, [16]), 1);
    }
    return text;
  }
  let documentText = newDocument();
  // Once the document is being left, a failed request is not sent again.
  let leaving = false;
  // What the host reads: a posted text or a JSON body of at most textLimit
  // bytes of UTF-8, a body of bytes of at most bodyLimit. A UTF-16 unit is at
  // least one byte of UTF-8, so a text longer in units is refused here with
  // the host's own answer, before it is copied or crosses.
  const textLimit = __TEMPLATE_text_limit__;
  const bodyLimit = __TEMPLATE_body_limit__;
  const ownLower = nativeCreate(null);
  for (const name of ['content-type', nativeApply(nativeToLowerCase, callbackHeader, []),
    nativeApply(nativeToLowerCase, errorHeader, []), nativeApply(nativeToLowerCase, invokeKeyHeader, []),
    nativeApply(nativeToLowerCase, documentHeader, [])]) {
    ownLower[name] = true;
  }

  let post = null;
  try {
    const postTarget = __RAW_post_message_target__;
    post = postTarget.postMessage.bind(postTarget);
  } catch (_) {
    post = null;
  }

  // The address of this document as the engine knows it; an opaque origin
  // (a sandboxed document) gives "null", which no call is admitted by. A
  // document's origin never changes; its address may (history changes).
  const opaqueOrigin = (nativeOrigin && nativeOrigin.get ? nativeApply(nativeOrigin.get, target, []) : target.origin) === 'null';
  function sourceAddress() {
    return opaqueOrigin ? 'null' : hrefOf(nativeLocation);
  }

  // Where the host answers each posted text once it has read it (WebKitGTK),
  // at most textLimit units are on their way at a time beyond the first text:
  // later texts wait here in order. A page that posts faster than the host
  // reads fills its own process, never the host's, and the host's other
  // windows are not kept waiting behind the backlog.
  let unitsOnTheirWay = 0;
  const waiting = nativeCreate(null);
  let firstWaiting = 0;
  let nextWaiting = 0;

  function postNow(message) {
    const taken = post(message);
    if (taken === undefined || taken === null) {
      return;  // a host that does not answer
    }
    unitsOnTheirWay += message.length;
    const done = () => {
      unitsOnTheirWay -= message.length;
      postWaiting();
    };
    try {
      then(taken, done, done);
    } catch (_) {
      done();
    }
  }

  function fits(message) {
    return unitsOnTheirWay === 0 || unitsOnTheirWay + message.length <= textLimit;
  }

  function postWaiting() {
    while (firstWaiting !== nextWaiting && fits(waiting[firstWaiting])) {
      const message = waiting[firstWaiting];
      delete waiting[firstWaiting++];
      postNow(message);
    }
  }

  // With the source, the host takes one text: the address, a line break
  // (which no address holds), this document's text, a line break and the
  // message. Where the runtime gives the host the address, a call text of the
  // bridge (`own`) names its document inside it, and a page's own text comes
  // after an empty address and this document's text, so that an error about
  // it reaches this document. A lone surrogate half becomes U+FFFD: the host
  // reads the text as UTF-8, and one left in would end the text there.
  function postText(text, own) {
    if (!post) {
      return;
    }
    const whole = wellFormed(text);
    const message = postWithSource ? sourceAddress() + '\n' + documentText + '\n' + whole
      : own ? whole : '\n' + documentText + '\n' + whole;
    if (firstWaiting === nextWaiting && fits(message)) {
      postNow(message);
    } else {
      waiting[nextWaiting++] = message;
    }
  }

  function tooLong(length) {
    return 'JSON text of at least ' + length + ' bytes is longer than the limit of ' + textLimit + ' bytes';
  }

  function refusePost(length) {
    nativeApply(nativeConsoleError, nativeConsole, ['JSON error: ' + tooLong(length)]);
  }

  // Bytes of a body that is not a text; -1 when it is none of the kinds.
  // A view is asked as a view first: each getter that does not fit throws.
  function byteSize(data) {
    const getters = nativeIsView(data) ? viewLengths : bufferLengths;
    for (let i = 0; i < getters.length; i++) {
      try {
        return nativeApply(getters[i], data, []);
      } catch (_) {
        // not this kind
      }
    }
    return -1;
  }

  let port = null;

  function send(detail) {
    const init = nativeCreate(null);
    init.detail = detail;
    dispatch(port, new NativeCustomEvent(replyEvent, init));
  }

  // Deliveries of one run of host scripts go as one event once it is over
  // (a batch of replies is one evaluation): each event costs its dispatch
  // and a copy into the page's world. Anything sent later goes after them.
  let batch = null;
  function sendBatch() {
    const deliveries = batch;
    batch = null;
    if (deliveries !== null) {
      send(deliveries.length === 1 ? deliveries[0] : ['b', deliveries]);
    }
  }
  function reply(detail) {
    sendBatch();
    send(detail);
  }

  function ipcUrl(cmd) {
    const path = nativeEncodeURIComponent(cmd);
    return protocolUrlForm === 'scheme'
      ? 'ipc://localhost/' + path
      : protocolScheme + '://ipc.localhost/' + path;
  }

  function contentTypeOf(response) {
    const type = nativeString(headerOf(headersOf(response), 'Content-Type') || '');
    const comma = indexOf(type, ',');
    return comma < 0 ? type : slice(type, 0, comma);
  }

  const plainHeaders = nativeCreate(null);
  const plainInit = nativeCreate(null);

  // head: the page half's JSON array of the call's number, command, success
  // and error ids, content type, then header names and values.
  function sendByProtocol(head, data) {
    let fields;
    try {
      fields = nativeParse(head);
    } catch (_) {
      return;
    }
    if (!nativeIsArray(fields) || fields.length < 5) {
      return;
    }
    const call = fields[0];
    const text = typeof data === 'string';
    if (text ? data.length > textLimit : byteSize(data) > bodyLimit) {
      reply('T' + call + ':' + (text ? tooLong(data.length)
        : 'the request body is longer than the limit of ' + bodyLimit + ' bytes'));
      return;
    }
    // Page headers first; the bridge's own four replace same-named ones and
    // are set last, so the key sits only in this record, never in an array.
    // A call without page headers fills the one record kept for them: fetch
    // reads it before it returns.
    const own = fields.length < 7;
    const headers = own ? plainHeaders : nativeCreate(null);
    for (let i = 5; i + 1 < fields.length; i += 2) {
      const name = nativeString(fields[i]);
      if (ownLower[toLowerCase(name)] !== true) {
        headers[name] = nativeString(fields[i + 1]);
      }
    }
    headers['Content-Type'] = nativeString(fields[4]);
    headers[callbackHeader] = nativeString(fields[2]);
    headers[errorHeader] = nativeString(fields[3]);
    headers[invokeKeyHeader] = __RAW_invoke_key_global__;
    headers[documentHeader] = documentText;
    const init = own ? plainInit : nativeCreate(null);
    init.method = 'POST';
    init.body = data;
    init.headers = headers;
    const failed = (e) => {
      if (leaving) {
        return;
      }
      const detail = nativeCreate(null);
      detail.failed = call;
      detail.reason = nativeString(e);
      reply(detail);
    };
    let request;
    try {
      request = fetchFrom(target, ipcUrl(nativeString(fields[1])), init);
    } catch (e) {
      failed(e);
      return;
    } finally {
      init.body = null;
    }
    // JSON and plain text go back as text (the page half parses JSON), bytes
    // as a record.
    then(request, (response) => {
      const ok = headerOf(headersOf(response), responseHeader) === 'ok';
      const type = contentTypeOf(response);
      if (type === 'application/json' || type === 'text/plain') {
        const mark = (type === 'text/plain' ? (ok ? 't' : 'T') : (ok ? 'j' : 'J')) + call + ':';
        then(textOf(response), (text) => {
          reply(mark + text);
        }, failed);
      } else {
        then(bytesOf(response), (body) => {
          const detail = nativeCreate(null);
          detail.call = call;
          detail.ok = ok;
          detail.body = body;
          reply(detail);
        }, failed);
      }
    }, failed);
  }

  // Requests: "f" + a protocol call (see sendByProtocol), "k" + a call text
  // to post with the key, "p" + a text to post as it stands; a protocol call
  // with a body of bytes comes as a record.
  function onRequest(event) {
    const request = detailOf(event);
    if (typeof request === 'string' && request.length > 0) {
      const kind = request[0];
      if (kind === 'f') {
        const line = indexOf(request, '\n');
        if (line > 0) {
          sendByProtocol(slice(request, 1, line), slice(request, line + 1));
        }
      } else if (kind === 'p') {
        if (request.length - 1 > textLimit) {
          refusePost(request.length - 1);
        } else {
          postText(slice(request, 1), false);
        }
      } else if (kind === 'k' && request.length >= 3 && request[1] === '{' && request[request.length - 1] === '}') {
        // The key goes into the encoded text, never into an object that a
        // replacer or a toJSON of the page could reach.
        const tail = ',' + documentMember + '"' + documentText + '"}';
        const length = request.length - 2 + (request.length > 3 ? 1 : 0) + keyMember.length + tail.length;
        if (length > textLimit) {
          refusePost(length);
        } else {
          postText(slice(request, 1, -1) + (request.length > 3 ? ',' : '') + keyMember + tail, true);
        }
      }
    } else if (typeof request === 'object' && request !== null && typeof request.head === 'string') {
      sendByProtocol(request.head, request.data);
    }
  }

  // The gate of the host's scripts: true only for this document's own text.
  Object.defineProperty(window, __TEMPLATE_document_gate__, {
    value: function (text) {
      return text === documentText;
    },
  });

  if (ownWorld) {
    defineStandIns();
  }

  // A delivery to the page half: an array of its kind and values. Before the
  // port is here no host script can have passed the gate for a call.
  function deliver(delivery) {
    if (port === null) {
      return;
    }
    if (batch === null) {
      batch = [];
      nativeQueueMicrotask(sendBatch);
    }
    batch[batch.length] = delivery;
  }

  // The host's fetch of a stored body is the page's own call (its invoke
  // sends it as any call): here it stands for the fetch until the script
  // hands it to runCallback, which hands the page half the fetch to make.
  class StoredFetch {
    constructor(cmd, payload, options) {
      this.call = [cmd, payload, options];
    }
  }

  function defineStandIns() {
    const bridge = nativeCreate(null);
    bridge.runCallback = (id, data) => {
      if (data instanceof StoredFetch) {
        deliver(['s', id, data.call, -1]);
      } else if (typeof data === 'object' && data !== null && data.message instanceof StoredFetch) {
        deliver(['s', id, data.message.call, data.index]);
      } else {
        deliver(['c', id, data]);
      }
    };
    bridge.invoke = (cmd, payload, options) => NativePromise.resolve(new StoredFetch(cmd, payload, options));
    Object.defineProperty(window, __TEMPLATE_bridge_global__, { value: bridge });
    Object.defineProperty(window, __TEMPLATE_listeners_function__, {
      value: (eventData, ids) => deliver(['e', eventData, ids]),
    });
    // A listener's record, as the registration script defines it under its
    // event, goes to the page half, which keeps the records.
    const events = nativeCreate(null);
    const listeners = new NativeProxy(nativeCreate(null), {
      get(_, event) {
        if (typeof event !== 'string') {
          return undefined;
        }
        if (events[event] === undefined) {
          events[event] = new NativeProxy(nativeCreate(null), {
            defineProperty(_, id, descriptor) {
              deliver(['l', event, nativeString(id), descriptor.value]);
              return true;
            },
          });
        }
        return events[event];
      },
    });
    Object.defineProperty(window, __TEMPLATE_listeners_object__, { value: listeners });
    // Errors go as their texts: an error object does not cross worlds.
    nativeConsole.error = function () {
      const texts = [];
      for (let i = 0; i < arguments.length; i++) {
        const value = arguments[i];
        texts[i] = value instanceof NativeError ? nativeString(value) : value;
      }
      deliver(['x', texts]);
    };
  }

  function takePort(event) {
    nativeApply(nativeRemoveListener, target, [portEvent, takePort, true]);
    port = relatedTargetOf(event);
    nativeApply(nativeAddListener, port, [requestEvent, onRequest]);
    reply('a');
  }
  nativeApply(nativeAddListener, target, [portEvent, takePort, true]);
  // Where the page half ran first, it sends the port again on this.
  dispatch(target, new NativeCustomEvent(readyEvent, nativeCreate(null)));

  function onPageHide() {
    leaving = true;
  }
  // Back from the back-forward cache the document is a new one for the host:
  // a new text, and the page half ends the calls it had under way.
  function onPageShow(event) {
    if (leaving && nativeApply(nativePersisted, event, [])) {
      documentText = newDocument();
      if (port !== null) {
        reply('r');
      }
    }
    leaving = false;
  }
  function attach() {
    nativeApply(nativeAddListener, target, ['pagehide', onPageHide, true]);
    nativeApply(nativeAddListener, target, ['pageshow', onPageShow, true]);
  }
  attach();
  Object.defineProperty(window, runs, { value: attach });
})();
