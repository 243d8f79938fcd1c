// Native windows of the Windows host: the window class, frameless windows,
// sizes, centring, background erase and the resize edges of frameless windows.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/common/result.h"
#include "shell/core/window_host.h"
#include "shell/core/window_description.h"
#include "shell/win32/rules/geometry.h"

namespace skelvane::shell::win32 {

inline constexpr UINT kTopEdgeModeMessage = WM_USER + 100;  // 1124
inline constexpr UINT_PTR kResizeSubclassId = 1025;
inline constexpr wchar_t kWindowClassName[] = L"SkelvaneWindow";
inline constexpr wchar_t kResizeBorderClassName[] = L"SkelvaneResizeBorder";
inline constexpr wchar_t kResizeBorderWindowName[] = L"SkelvaneResizeBorder";

// Posted to a window to have the loop destroy it (a window whose web view
// could not be made).
UINT destroy_request_message();

UINT window_dpi(HWND window);
struct FrameSize {
  int cx = 0, cy = 0;
};
FrameSize frame_size(HWND window);

// What the portable description names by label, found by the host.
struct NativeWindowOptions {
  HWND owner = nullptr;  // the description's parent window
};

// What the window procedure reports to its owner, all on the main thread.
struct NativeWindowEvents {
  std::function<bool()> close_requested;  // false keeps the window open
  std::function<void()> destroyed;
  std::function<void(const WindowEvent&)> event;
};

// The primary monitor (or the one holding `position`) and its scale, for
// centring and the overflow rule.
struct MonitorChoice {
  HMONITOR monitor = nullptr;
  double scale = 1.0;
  PixelRect work_area;
};
std::optional<MonitorChoice> choose_monitor(const std::optional<LogicalPosition>& position);

// The monitor's work area; its whole rectangle (as the system enumerates
// monitors) when the monitor's information cannot be read.
using MonitorInfoFunction = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
PixelRect monitor_work_area(HMONITOR monitor, MonitorInfoFunction read_info = GetMonitorInfoW);

// The user's app mode in the personalisation settings; light when unset.
bool apps_use_dark_theme();
// The theme the window is drawn in: its own when its description fixed one.
bool window_dark_theme(HWND window);

// Creates the native window (hidden; the caller shows it once its content
// exists), in the description's class or the shell's own. Errors:
// kWindowCreateError (shell/core/window_host.h), also for a class name that
// another window procedure owns (a system class).
Result<HWND> create_native_window(const WindowDescription& description, const NativeWindowOptions& options,
                                  NativeWindowEvents events);

// The border window's region for its current size and mode.
void update_resize_region(HWND border, bool top_edge_mode);
// Gives a frameless window its resize edges, unless it has them. The border
// window exists while the window can be resized (not while full screen) and
// has no area while it is maximised; sizes and style changes keep it so.
void attach_resize_borders(HWND window, bool top_edge_mode);
// Brings the border window in line with the window's style and state, after
// a change that need not resize the window.
void update_resize_borders(HWND window);
HWND find_resize_border(HWND window);

// Shows the window according to the description (visible, maximised, focus).
void show_initially(HWND window, const WindowDescription& description);

}  // namespace skelvane::shell::win32
