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
  const target = window;
  const nativeApply = Reflect.apply;
  const nativeCreate = Object.create;
  const nativeFetch = window.fetch;
  const nativeThen = Promise.prototype.then;
  const nativeAddListener = EventTarget.prototype.addEventListener;
  const nativeDispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  const nativeDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const nativeHeadersGet = Headers.prototype.get;
  const nativeResponseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const nativeJson = Response.prototype.json;
  const nativeText = Response.prototype.text;
  const nativeArrayBuffer = Response.prototype.arrayBuffer;
  const nativeEncodeURIComponent = encodeURIComponent;
  const nativeToLowerCase = String.prototype.toLowerCase;
  const nativeIndexOf = String.prototype.indexOf;
  const nativeSlice = String.prototype.slice;
  const nativeString = String;
  const nativeIsArray = Array.isArray;
  const nativeStringify = JSON.stringify;
  const nativeOrigin = Object.getOwnPropertyDescriptor(window, 'origin');
  const nativeLocation = window.location;
  const nativeHref = Object.getOwnPropertyDescriptor(Location.prototype, 'href') ||
    Object.getOwnPropertyDescriptor(nativeLocation, 'href');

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
  const ownLower = nativeCreate(null);
  for (const name of ['content-type', nativeApply(nativeToLowerCase, callbackHeader, []),
    nativeApply(nativeToLowerCase, errorHeader, []), nativeApply(nativeToLowerCase, invokeKeyHeader, [])]) {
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
  // (a sandboxed document) gives "null", which no call is admitted by.
  function sourceAddress() {
    const origin = nativeOrigin && nativeOrigin.get ? nativeApply(nativeOrigin.get, target, []) : target.origin;
    if (origin === 'null') {
      return 'null';
    }
    return nativeApply(nativeHref.get, nativeLocation, []);
  }

  function postText(text) {
    if (!post) {
      return;
    }
    if (postWithSource) {
      const envelope = nativeCreate(null);
      envelope.source = sourceAddress();
      envelope.text = text;
      post(envelope);
    } else {
      post(text);
    }
  }

  function reply(detail) {
    const init = nativeCreate(null);
    init.detail = detail;
    nativeApply(nativeDispatch, target, [new NativeCustomEvent(replyEvent, init)]);
  }

  function ipcUrl(cmd) {
    const path = nativeEncodeURIComponent(cmd);
    return protocolUrlForm === 'scheme'
      ? 'ipc://localhost/' + path
      : protocolScheme + '://ipc.localhost/' + path;
  }

  function readBody(response) {
    const type = nativeString(nativeApply(nativeHeadersGet, nativeApply(nativeResponseHeaders, response, []),
      ['Content-Type']) || '');
    const comma = nativeApply(nativeIndexOf, type, [',']);
    const contentType = comma < 0 ? type : nativeApply(nativeSlice, type, [0, comma]);
    if (contentType === 'application/json') {
      return nativeApply(nativeJson, response, []);
    }
    if (contentType === 'text/plain') {
      return nativeApply(nativeText, response, []);
    }
    return nativeApply(nativeArrayBuffer, response, []);
  }

  function sendByProtocol(call) {
    const callback = call.callback;
    const error = call.error;
    // Page headers first; the bridge's own four replace same-named ones and
    // are set last, so the key sits only in this record, never in an array.
    const headers = nativeCreate(null);
    const extra = call.headers;
    if (nativeIsArray(extra)) {
      for (let i = 0; i < extra.length; i++) {
        const pair = extra[i];
        const name = nativeString(pair[0]);
        if (ownLower[nativeApply(nativeToLowerCase, name, [])] !== true) {
          headers[name] = nativeString(pair[1]);
        }
      }
    }
    headers['Content-Type'] = nativeString(call.contentType);
    headers[callbackHeader] = nativeString(callback);
    headers[errorHeader] = nativeString(error);
    headers[invokeKeyHeader] = __RAW_invoke_key_global__;
    const init = nativeCreate(null);
    init.method = 'POST';
    init.body = call.data;
    init.headers = headers;
    const failed = (e) => {
      const detail = nativeCreate(null);
      detail.failed = callback;
      detail.reason = nativeString(e);
      reply(detail);
    };
    let request;
    try {
      request = nativeApply(nativeFetch, target, [ipcUrl(nativeString(call.cmd)), init]);
    } catch (e) {
      failed(e);
      return;
    }
    nativeApply(nativeThen, request, [(response) => {
      const ok = nativeApply(nativeHeadersGet, nativeApply(nativeResponseHeaders, response, []), [responseHeader]) === 'ok';
      nativeApply(nativeThen, readBody(response), [(body) => {
        const detail = nativeCreate(null);
        detail.callback = callback;
        detail.target = ok ? callback : error;
        detail.body = body;
        reply(detail);
      }, failed]);
    }, failed]);
  }

  function onRequest(event) {
    const call = nativeApply(nativeDetail, event, []);
    if (typeof call !== 'object' || call === null) {
      return;
    }
    if (call.kind === 'fetch') {
      sendByProtocol(call);
    } else if (call.kind === 'post' && typeof call.text === 'string') {
      const text = call.text;
      if (call.keyed !== true) {
        postText(text);
      } else if (text.length >= 2 && text[0] === '{' && text[text.length - 1] === '}') {
        // The key goes into the encoded text, never into an object that a
        // replacer or a toJSON of the page could reach.
        postText(nativeApply(nativeSlice, text, [0, -1]) + (text.length > 2 ? ',' : '') + keyMember + '}');
      }
    }
  }

  nativeApply(nativeAddListener, target, [requestEvent, onRequest]);
})();
