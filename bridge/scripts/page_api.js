(function () {
  const bridge = window[__TEMPLATE_bridge_global__];
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const protocolUrlForm = __TEMPLATE_protocol_url_form__;
  const callbacks = new Map();
  let ipcQueue = [];
  let isWaitingForIpc = false;
  let ipcDefined = false;

  function define(name, value) {
    Object.defineProperty(bridge, name, { value: value });
  }

  // Random ids are drawn 64 at a time; each is used once.
  const randomIds = new Uint32Array(64);
  let nextRandomId = randomIds.length;
  function newCallbackId() {
    if (nextRandomId === randomIds.length) {
      window.crypto.getRandomValues(randomIds);
      nextRandomId = 0;
    }
    return randomIds[nextRandomId++];
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('Skelvane: no callback with id ' + id +
        '. The page may have been reloaded while a native operation was running.');
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return protocolUrlForm === 'scheme'
      ? protocol + '://localhost/' + path
      : protocolScheme + '://' + protocol + '.localhost/' + path;
  }

  function hasIpc() {
    // Once defined, ipc stays (it is not configurable).
    if (!ipcDefined) {
      ipcDefined = Object.prototype.hasOwnProperty.call(bridge, 'ipc');
    }
    return ipcDefined;
  }

  function checkIpc() {
    if (hasIpc()) {
      const queued = ipcQueue;
      ipcQueue = [];
      for (const action of queued) {
        action();
      }
    } else {
      setTimeout(checkIpc, 50);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      // transformCallback's once-callbacks, written out: one closure each.
      const callback = newCallbackId();
      const error = newCallbackId();
      callbacks.set(callback, (data) => {
        callbacks.delete(callback);
        resolve(data);
        callbacks.delete(error);
      });
      callbacks.set(error, (data) => {
        callbacks.delete(error);
        reject(data);
        callbacks.delete(callback);
      });
      if (hasIpc()) {
        bridge.ipc({ cmd, callback, error, payload, options });
      } else {
        ipcQueue.push(() => {
          try {
            bridge.ipc({ cmd, callback, error, payload, options });
          } catch (e) {
            reject(e);
          }
        });
        if (!isWaitingForIpc) {
          checkIpc();
          isWaitingForIpc = true;
        }
      }
    });
  }

  void osName;
  define('convertFileSrc', convertFileSrc);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('callbacks', callbacks);
  define('invoke', invoke);
})();
