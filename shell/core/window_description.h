// What a window with its web view is built from, and the operations and
// queries that the platform hosts carry out on it. Portable: no platform types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skelvane::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// A point on the desktop in physical pixels (the mouse pointer).
struct PhysicalPosition {
  double x = 0;
  double y = 0;
};

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

enum class Theme { Light, Dark };

// A width and height in physical pixels.
struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Rows top to bottom, each pixel red, green, blue, alpha.
struct IconPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// A script every document of the web view receives before its own scripts.
struct PageScript {
  std::string source;
  bool main_frame_only = true;
  // The bridge's sending half: a host runs it in a script world of the
  // bridge's own where its engine has one, else with the page's scripts.
  bool bridge_world = false;
};

struct WindowDescription {
  // Native window half.
  std::string label;
  std::string title = "Skelvane";
  std::optional<LogicalSize> inner_size;  // none: 800 x 600 physical pixels
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;  // kept out of screen captures
  bool skip_taskbar = false;
  std::optional<Theme> theme;                    // none: follow the system
  std::optional<std::string> window_class_name;  // none: the host's own class
  // Kept inside its monitor's work area less this margin (physical pixels);
  // none: the window may reach past it.
  std::optional<PhysicalSize> prevent_overflow_margin;
  bool no_redirection_bitmap = false;  // composited content only, no bitmap of its own
  std::optional<std::string> parent;   // label of the window that owns this one
  // Backdrops by name, in order of preference ("mica", "acrylic", "tabbed");
  // a host uses the first its system draws and ignores the others.
  std::vector<std::string> window_effects;
  std::optional<Rgba> background_color;
  std::optional<IconPixels> icon;

  // Web view half.
  std::string url = "about:blank";  // resolved page URL; "about:blank" means no navigation
  std::optional<std::string> user_agent;
  bool transparent = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  bool browser_extensions_enabled = false;
  bool fluent_overlay_scroll_bars = false;  // false: the engine's default scroll bars
  // Files dragged onto the window are the shell's: the page gets the drag
  // events and the engine never sees the drop (which could navigate it).
  bool drag_drop_enabled = true;
  std::optional<std::string> data_directory;  // none: the client's local data folder
  std::optional<std::string> proxy_url;
  std::optional<std::string> additional_browser_args;
  std::vector<PageScript> init_scripts;
};

enum class WindowOpKind {
  Show,
  Hide,
  Unminimize,
  Minimize,
  Focus,
  Navigate,       // text: the URL
  SetFullscreen,  // flag
  Maximize,
  Unmaximize,
  ToggleMaximize,
  SetSize,  // size: inner, logical
  Center,
  SetIcon,         // icon
  EvaluateScript,  // text: the script, in the page's main world (flag: the bridge's own world, if any)
  StartDragging,
  SetTitle,  // text
  Close,     // as if the user asked to close
  Destroy,   // without the close check
};

struct WindowOp {
  WindowOpKind kind = WindowOpKind::Show;
  std::string text;
  bool flag = false;
  LogicalSize size;
  IconPixels icon;

  static WindowOp of(WindowOpKind kind) { return WindowOp{kind, {}, false, {}, {}}; }
  static WindowOp with_text(WindowOpKind kind, std::string text) {
    return WindowOp{kind, std::move(text), false, {}, {}};
  }
  static WindowOp with_flag(WindowOpKind kind, bool flag) { return WindowOp{kind, {}, flag, {}, {}}; }
  static WindowOp with_size(WindowOpKind kind, LogicalSize size) { return WindowOp{kind, {}, false, size, {}}; }
  static WindowOp with_icon(IconPixels icon) { return WindowOp{WindowOpKind::SetIcon, {}, false, {}, std::move(icon)}; }
};

// A snapshot of a window, positions and sizes in physical pixels.
struct WindowState {
  int32_t inner_x = 0, inner_y = 0;
  uint32_t inner_width = 0, inner_height = 0;
  int32_t outer_x = 0, outer_y = 0;
  uint32_t outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool enabled = true;      // takes input
  bool dark_theme = false;  // the theme the window is drawn in
  std::string title;
  std::string url;  // the top document's URL as the web view reports it
};

struct PhysicalRect {
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;
  double scale_factor = 1.0;
};

}  // namespace skelvane::shell
