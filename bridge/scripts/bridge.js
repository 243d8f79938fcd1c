(function () {
  // Everything the send path touches is taken now, before any page script
  // runs, so a page that replaces globals later never sees the key.
  const bridge = window[__TEMPLATE_bridge_global__];
  const nativeFetch = window.fetch.bind(window);
  const nativeStringify = JSON.stringify;
  const nativeIsArray = Array.isArray;
  const nativeIsView = ArrayBuffer.isView;
  const nativeUint8ArrayFrom = Uint8Array.from.bind(Uint8Array);
  const arrayBufferByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const nativeApply = Reflect.apply;
  const nativeEncodeURIComponent = encodeURIComponent;
  const forwarder = window.ipc;
  const nativePost = forwarder && forwarder.postMessage;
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
  const __RAW_invoke_key_global__ = __TEMPLATE_invoke_key__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const protocolUrlForm = __TEMPLATE_protocol_url_form__;
  const callbackHeader = __TEMPLATE_callback_header__;
  const errorHeader = __TEMPLATE_error_header__;
  const invokeKeyHeader = __TEMPLATE_invoke_key_header__;
  const responseHeader = __TEMPLATE_response_header__;
  const invokeKeyMember = __TEMPLATE_invoke_key_global_name__;
  let customProtocolIpcFailed = false;

  function ipcUrl(cmd) {
    const path = nativeEncodeURIComponent(cmd);
    return protocolUrlForm === 'scheme'
      ? 'ipc://localhost/' + path
      : protocolScheme + '://ipc.localhost/' + path;
  }

  function requestHeaders(options, contentType, callback, error) {
    // A record without prototype: no setter of the page can sit on it.
    const headers = Object.create(null);
    const own = [
      ['Content-Type', contentType],
      [callbackHeader, String(callback)],
      [errorHeader, String(error)],
      [invokeKeyHeader, __RAW_invoke_key_global__],
    ];
    const ownLower = own.map(([name]) => name.toLowerCase());
    const extra = options && options.headers;
    if (extra) {
      const entries = typeof extra.forEach === 'function' && !nativeIsArray(extra) && typeof extra.entries === 'function'
        ? Array.from(extra.entries())
        : nativeIsArray(extra) ? extra : Object.entries(extra);
      for (const [name, value] of entries) {
        if (!ownLower.includes(String(name).toLowerCase())) {
          headers[name] = value;
        }
      }
    }
    for (const [name, value] of own) {
      headers[name] = value;
    }
    return headers;
  }

  function readBody(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    if (contentType === 'application/json') {
      return response.json();
    }
    if (contentType === 'text/plain') {
      return response.text();
    }
    return response.arrayBuffer();
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      const { contentType, data } = processIpcMessage(payload);
      // A plain array of byte values is sent as those bytes; a request body
      // would otherwise carry the array's text ("1,2,255").
      const body = nativeIsArray(data) ? nativeUint8ArrayFrom(data) : data;
      nativeFetch(ipcUrl(cmd), {
        method: 'POST',
        body: body,
        headers: requestHeaders(options, contentType, callback, error),
      })
        .then((response) => {
          const target = response.headers.get(responseHeader) === 'ok' ? callback : error;
          return readBody(response).then((body) => ({ target, body }));
        })
        .then(
          ({ target, body }) => {
            bridge.runCallback(target, body);
          },
          (e) => {
            console.warn('Skelvane: IPC custom protocol failed, falling back to posted messages', e);
            customProtocolIpcFailed = true;
            sendIpcMessage(message);
          },
        );
    } else {
      const copy = Object.assign({}, options || {});
      copy.customProtocolIpcBlocked = customProtocolIpcFailed;
      // The key is added to the encoded text, never to an object that page
      // code (a replacer, a toJSON) could reach.
      const { data } = processIpcMessage({ cmd, callback, error, options: copy, payload });
      const text = data.slice(0, -1) + (data.length > 2 ? ',' : '') +
        nativeStringify(invokeKeyMember) + ':' + nativeStringify(__RAW_invoke_key_global__) + '}';
      if (nativePost) {
        nativePost(text);
      } else {
        window.ipc.postMessage(text);
      }
    }
  }

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });
})();
