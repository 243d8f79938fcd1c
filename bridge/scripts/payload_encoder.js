function (message) {
  if (nativeIsArrayBuffer(message) || nativeIsView(message) || nativeIsArray(message)) {
    return { contentType: 'application/octet-stream', data: message };
  }
  // The usual payload, an empty plain object, needs no encoding pass.
  if (typeof message === 'object' && message !== null && nativeGetPrototypeOf(message) === nativeObjectPrototype &&
      !('to_ipc_key' in message) && !('toJSON' in message) && nativeKeys(message).length === 0) {
    return { contentType: 'application/json', data: '{}' };
  }
  const data = nativeStringify(message, function (_key, value) {
    if (typeof value !== 'object' || value === null) {
      return value;
    }
    if (value instanceof Map) {
      return Object.fromEntries(value.entries());
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if ('to_ipc_key' in value && typeof value.to_ipc_key === 'function') {
      return value.to_ipc_key();
    }
    return value;
  });
  return { contentType: 'application/json', data: data };
}
