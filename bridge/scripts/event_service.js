const bridge = window[__TEMPLATE_bridge_global__];
const listenersObject = __TEMPLATE_listeners_object__;
Object.defineProperty(window, __TEMPLATE_event_bridge_global__, {
  value: {
    unregisterListener: function (event, eventId) {
      const all = window[listenersObject];
      const listeners = all && all[event];
      const listener = listeners && listeners[eventId];
      if (listener) {
        bridge.unregisterCallback(listener.handlerId);
      }
    },
  },
});
