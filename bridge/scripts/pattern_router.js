(function () {
  const bridge = window[__TEMPLATE_bridge_global__];
  const pattern = bridge[__TEMPLATE_pattern_global__].pattern;
  Object.defineProperty(bridge, 'ipc', {
    value: Object.freeze(function (message) {
      if (pattern === 'brownfield') {
        bridge.postMessage(message);
      }
    }),
  });
})();
