(function () {
  const bridge = window[__TEMPLATE_bridge_global__];
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const protocolUrlForm = __TEMPLATE_protocol_url_form__;
  const callbacks = new Map();
  let ipcQueue = [];
  let isWaitingForIpc = false;

  function define(name, value) {
    Object.defineProperty(bridge, name, { value: value });
  }

  function newCallbackId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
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
    return Object.prototype.hasOwnProperty.call(bridge, 'ipc');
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
      const callback = transformCallback((data) => {
        resolve(data);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((data) => {
        reject(data);
        unregisterCallback(callback);
      }, true);
      const send = () => bridge.ipc({ cmd, callback, error, payload, options });
      if (hasIpc()) {
        send();
      } else {
        ipcQueue.push(() => {
          try {
            send();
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
