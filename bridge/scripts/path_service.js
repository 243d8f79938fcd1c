Object.defineProperty(window[__TEMPLATE_bridge_global__].plugins, 'path', {
  value: { sep: __TEMPLATE_path_separator__, delimiter: __TEMPLATE_path_delimiter__ },
});
