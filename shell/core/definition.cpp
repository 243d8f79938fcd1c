#include "shell/core/definition.h"

#include <algorithm>
#include <limits>

namespace skelvane::shell {

namespace {

// On: no margin; off: no rule. A margin past 32-bit signed pixels is the
// largest there is (no work area is that large).
std::optional<PhysicalSize> overflow_margin(const std::optional<config::PreventOverflow>& rule) {
  if (!rule) return std::nullopt;
  if (const bool* on = std::get_if<bool>(&*rule)) return *on ? std::optional(PhysicalSize{}) : std::nullopt;
  const auto& margin = std::get<config::OverflowMargin>(*rule);
  constexpr uint32_t kMost = std::numeric_limits<int32_t>::max();
  return PhysicalSize{static_cast<int32_t>(std::min(margin.width, kMost)),
                      static_cast<int32_t>(std::min(margin.height, kMost))};
}

}  // namespace

Result<WindowDescription> description_from_definition(const config::WindowDefinition& def,
                                                      const url::Url& base_page_url) {
  auto page = config::resolve_page_url(def.url, base_page_url);
  if (!page.ok()) return Error{page.message()};
  WindowDescription d;
  d.label = def.label;
  d.title = def.title;
  d.url = page->href();
  d.inner_size = LogicalSize{def.width, def.height};
  if (def.min_width || def.min_height)
    d.min_inner_size = LogicalSize{def.min_width.value_or(0), def.min_height.value_or(0)};
  if (def.max_width || def.max_height) {
    d.max_inner_size = LogicalSize{def.max_width.value_or(1e9), def.max_height.value_or(1e9)};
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
  d.always_on_top = def.always_on_top;
  d.always_on_bottom = def.always_on_bottom;
  d.visible_on_all_workspaces = def.visible_on_all_workspaces;
  d.content_protected = def.content_protected;
  d.skip_taskbar = def.skip_taskbar;
  if (def.theme) d.theme = *def.theme == config::Theme::Dark ? Theme::Dark : Theme::Light;
  d.window_class_name = def.window_classname;
  d.prevent_overflow_margin = overflow_margin(def.prevent_overflow);
  d.no_redirection_bitmap = def.no_redirection_bitmap;
  d.parent = def.parent;
  // Of the effects only the names: their state, radius and colour are other
  // systems' (the active-state tracking, corner radius and tint of theirs).
  if (def.window_effects) d.window_effects = def.window_effects->effects;
  if (def.background_color) {
    const auto& c = *def.background_color;
    d.background_color = Rgba{c.red, c.green, c.blue, c.alpha};
  }
  d.user_agent = def.user_agent;
  d.transparent = def.transparent;
  d.incognito = def.incognito;
  d.zoom_hotkeys_enabled = def.zoom_hotkeys_enabled;
  d.javascript_disabled = def.javascript_disabled;
  d.general_autofill_enabled = def.general_autofill_enabled;
  d.browser_extensions_enabled = def.browser_extensions_enabled;
  d.fluent_overlay_scroll_bars = def.scroll_bar_style == config::ScrollBarStyle::FluentOverlay;
  d.drag_drop_enabled = def.drag_drop_enabled;
  d.data_directory = def.data_directory;
  if (def.proxy_url) d.proxy_url = def.proxy_url->href();
  d.additional_browser_args = def.additional_browser_args;
  // Known and left: "devtools" (the developer tools are always off); the keys
  // of other systems' windows and web views, which neither host's platform
  // has: "titleBarStyle", "trafficLightPosition", "hiddenTitle",
  // "acceptFirstMouse", "tabbingIdentifier", "allowLinkPreview",
  // "disableInputAccessoryView", "dataStoreIdentifier",
  // "limitNavigationsToAppBoundDomains", "activityName",
  // "createdByActivityName", "requestedBySceneIdentifier"; and
  // "backgroundThrottling", which neither web engine offers a setting for.
  return d;
}

}  // namespace skelvane::shell
