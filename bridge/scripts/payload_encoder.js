(function () {
  // Map, Uint8Array, ArrayBuffer and to_ipc_key values as the host reads
  // them; made once, not per call.
  function replace(_key, value) {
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
  }
  // The JSON text of a payload that is not bytes (isBytes); the usual one,
  // an empty plain object, needs no encoding pass.
  return function (message) {
    if (typeof message === 'object' && message !== null && nativeGetPrototypeOf(message) === nativeObjectPrototype &&
        !('to_ipc_key' in message) && !('toJSON' in message) && hasNoOwnMembers(message)) {
      return '{}';
    }
    return nativeStringify(message, replace);
  };
})()
