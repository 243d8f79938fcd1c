(function () {
  function deepFreeze(object) {
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name];
      if (value && typeof value === 'object') {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window[__TEMPLATE_bridge_global__], __TEMPLATE_pattern_global__, {
    value: deepFreeze(__RAW_pattern__),
  });
})();
