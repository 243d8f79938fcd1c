// The window-and-web-view definition: what the shell needs to build a window
// and its web view. The client's one configured window is `main`; the reader
// builds a definition from JSON for calls that create windows from one.
//
// The member initialisers below are the reader's defaults: a key the JSON
// leaves out keeps them, and `main` is built from them too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json.h"
#include "platform/common/result.h"
#include "platform/url/url.h"

namespace skelvane::config {

// Four bytes: red, green, blue, alpha.
struct Color {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// Reads "#rgb", "#rrggbb", "#rrggbbaa", a list [r, g, b] or [r, g, b, a], or
// an object {"red", "green", "blue", "alpha"} (alpha 255 when left out).
Result<Color> read_color(const Json& value);

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct OverflowMargin {
  uint32_t width = 0, height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};
// On or off, or a margin.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// The page a web view opens.
struct PageUrl {
  enum class Kind {
    External,        // http or https: loaded unchanged
    CustomProtocol,  // any other scheme: loaded through the protocol's handler
    App,             // a path relative to the client's pages
  };
  Kind kind = Kind::App;
  url::Url address;      // External and CustomProtocol
  std::string app_path;  // App

  static PageUrl app(std::string path) { return PageUrl{Kind::App, {}, std::move(path)}; }
  // A text that parses as a URL is External (http, https) or CustomProtocol;
  // any other text is an App page.
  static PageUrl from_text(std::string_view text);

  friend bool operator==(const PageUrl&, const PageUrl&) = default;
};

// Where a web view goes for `page`: external and custom-protocol pages as they
// are; the app page "index.html" is `base` itself; other app pages are joined
// to `base`.
Result<url::Url> resolve_page_url(const PageUrl& page, const url::Url& base);

inline constexpr std::string_view kDefaultWindowTitle = "Window";

struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  PageUrl url = PageUrl::app("index.html");
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;  // none: follow the system
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<url::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;  // UTF-8 path
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// Number of fields the reader knows (one per member above).
size_t window_definition_field_count();

// Reads a definition from a JSON object: keys in either form, each field at
// most once ("duplicate field `userAgent`"), unknown keys ignored, absent keys
// at the defaults above.
Result<WindowDefinition> read_window_definition(const Json& object);
// The same from JSON text; a member name repeated literally is a duplicate too.
Result<WindowDefinition> read_window_definition(std::string_view json_text);

// The launcher window `main`: the defaults with nine fields changed.
WindowDefinition main_window_definition(std::string_view app_name);

}  // namespace skelvane::config
