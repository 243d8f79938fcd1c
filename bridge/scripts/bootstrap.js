(function () {
  if (!Object.prototype.hasOwnProperty.call(window, __TEMPLATE_bridge_global__)) {
    Object.defineProperty(window, __TEMPLATE_bridge_global__, { value: { plugins: {} } });
  }
  if (!Object.prototype.hasOwnProperty.call(window, __TEMPLATE_shell_presence_flag__)) {
    Object.defineProperty(window, __TEMPLATE_shell_presence_flag__, { value: true });
  }
})();
