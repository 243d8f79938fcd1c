(function () {
  const bridge = window[__TEMPLATE_bridge_global__];
  const listenersObject = __TEMPLATE_listeners_object__;
  Object.defineProperty(window, __TEMPLATE_listeners_function__, {
    value: function (eventData, ids) {
      const all = window[listenersObject];
      const listeners = (all && all[eventData.event]) || [];
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          bridge.runCallback(listener.handlerId, eventData);
        }
      }
    },
  });
})();
