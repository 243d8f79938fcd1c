#include "shell/core/definition.h"

namespace skelvane::shell {

Result<WindowDescription> description_from_definition(const config::WindowDefinition& def,
                                                      const url::Url& base_page_url) {
  auto page = config::resolve_page_url(def.url, base_page_url);
  if (!page.ok()) return Error{page.message()};
  WindowDescription d;
  d.label = def.label;
  d.title = def.title;
  d.url = page->href();
  d.inner_size = LogicalSize{def.width, def.height};
  if (def.minWidth || def.minHeight) d.min_inner_size = LogicalSize{def.minWidth.value_or(0), def.minHeight.value_or(0)};
  if (def.maxWidth || def.maxHeight) {
    d.max_inner_size = LogicalSize{def.maxWidth.value_or(1e9), def.maxHeight.value_or(1e9)};
  }
  if (def.x && def.y) d.position = LogicalPosition{*def.x, *def.y};
  d.center = def.center;
  d.decorations = def.decorations;
  d.shadow = def.shadow;
  d.resizable = def.resizable;
  d.maximizable = def.maximizable;
  d.minimizable = def.minimizable;
  d.closable = def.closable;
  d.focusable = def.focusable;
  d.visible = def.visible;
  d.focus = def.focus;
  d.fullscreen = def.fullscreen;
  d.maximized = def.maximized;
  d.always_on_top = def.alwaysOnTop;
  d.skip_taskbar = def.skipTaskbar;
  if (def.backgroundColor) {
    const auto& c = *def.backgroundColor;
    d.background_color = Rgba{c.red, c.green, c.blue, c.alpha};
  }
  d.user_agent = def.userAgent;
  d.transparent = def.transparent;
  d.incognito = def.incognito;
  d.zoom_hotkeys_enabled = def.zoomHotkeysEnabled;
  d.javascript_disabled = def.javascriptDisabled;
  d.general_autofill_enabled = def.generalAutofillEnabled;
  d.browser_extensions_enabled = def.browserExtensionsEnabled;
  d.fluent_overlay_scroll_bars = def.scrollBarStyle == config::ScrollBarStyle::FluentOverlay;
  d.drag_drop_enabled = def.dragDropEnabled;
  d.data_directory = def.dataDirectory;
  if (def.proxyUrl) d.proxy_url = def.proxyUrl->href();
  d.additional_browser_args = def.additionalBrowserArgs;
  return d;
}

}  // namespace skelvane::shell
