const bridge = window[__TEMPLATE_bridge_global__];
const attribute = __TEMPLATE_drag_region_attribute__;
const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (clickableTags.includes(element.tagName)) {
    return true;
  }
  if (element.hasAttribute('contenteditable') && element.getAttribute('contenteditable') !== 'false') {
    return true;
  }
  if (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') {
    return true;
  }
  return clickableRoles.includes(element.getAttribute('role'));
}

function isDragRegion(path) {
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) {
      continue;
    }
    const value = element.getAttribute(attribute);
    if (value === null) {
      if (isClickable(element)) {
        return false;
      }
      continue;
    }
    if (value === 'false') {
      return false;
    }
    if (value === 'deep') {
      return true;
    }
    if (value === '' || value === 'true') {
      return i === 0;
    }
  }
  return false;
}

document.addEventListener('mousedown', function (e) {
  if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2) || !isDragRegion(e.composedPath())) {
    return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  bridge.invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
});
