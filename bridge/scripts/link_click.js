const bridge = window[__TEMPLATE_bridge_global__];
const protocols = ['http:', 'https:', 'mailto:', 'tel:'];
window.addEventListener('click', function (e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) {
    return;
  }
  const link = e.composedPath().find((entry) => entry instanceof Node && entry.nodeName.toUpperCase() === 'A');
  if (!link || !link.href) {
    return;
  }
  if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) {
    return;
  }
  const url = new URL(link.href);
  if (!protocols.includes(url.protocol)) {
    return;
  }
  e.preventDefault();
  bridge.invoke('plugin:opener|open_url', { url: url });
});
