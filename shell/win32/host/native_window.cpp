/*
 * Creates the host's top-level windows and keeps their behaviour in the window procedure:
 * frameless client areas, minimum and maximum track sizes, background erase, an
 * always-at-the-bottom z-order, and close, size, move, focus, scale and theme events. A heap
 * WindowRecord is passed through CreateWindowExW, stored in the window's user data at WM_NCCREATE,
 * and freed at WM_NCDESTROY. Frameless resizable windows can also get a child "border" window over
 * the client area whose region keeps only an edge strip. Its hit tests are forwarded to the owner
 * so the owner starts the resize. A subclass on the owner refits that border after each size
 * change.
 */
#include "shell/win32/host/native_window.h"
#include "shell/win32/host/system_function.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/common/windows_text.h"
#include "shell/win32/host/icon.h"

namespace skelvane::shell::win32 {

namespace {

// Per-window state read by window_proc. It is owned by the window from WM_NCCREATE until
// WM_NCDESTROY deletes it.
struct WindowRecord {
  NativeWindowEvents events;
  HBRUSH background = nullptr;
  bool decorations = true;
  bool dark = false;         // the theme last reported
  bool fixed_theme = false;  // the description's theme, not the system's
  bool active = false;       // the activation last reported
  // Reapplied at every WM_WINDOWPOSCHANGING, so any later raise is turned back into a move to the
  // bottom.
  bool always_on_bottom = false;
  // Logical sizes, scaled by the window's current DPI each time the system asks for track sizes.
  std::optional<LogicalSize> min_inner, max_inner;
};

// State of one border window, owned by it from WM_NCCREATE and deleted at its WM_NCDESTROY.
struct BorderRecord {
  HWND self = nullptr;
  bool top_edge_mode = false;
};

// The owner's state for its border. The handle may go stale, and top_edge_mode is kept for borders
// and regions made later.
struct SubclassData {
  HWND border = nullptr;
  bool top_edge_mode = false;
};

bool is_maximized(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  return GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
}

// Outer size for an inner size, for the window's current styles.
SIZE outer_for_inner(HWND window, LONG w, LONG h, bool decorations) {
  // A frameless window has no non-client area, so its outer size equals its inner size.
  if (!decorations) return SIZE{w, h};
  RECT rc{0, 0, w, h};
  AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// Messages that arrive before WM_NCCREATE, or after WM_NCDESTROY clears the user data, find no
// record and get default handling.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!record) return DefWindowProcW(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_NCCALCSIZE:
      // Returning 0 when wparam is TRUE leaves the proposed rectangle as the client area, so the
      // client area fills the window.
      if (!record->decorations && wparam) {
        // No frame of our own: the client area is the whole window. A
        // maximised window still reaches past the monitor by its frame.
        if (is_maximized(hwnd)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          FrameSize f = frame_size(hwnd);
          int pad = GetSystemMetrics(SM_CXPADDEDBORDER);
          params->rgrc[0].left += f.cx + pad;
          params->rgrc[0].right -= f.cx + pad;
          params->rgrc[0].top += f.cy + pad;
          params->rgrc[0].bottom -= f.cy + pad;
        }
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      if (record->background) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wparam), &rc, record->background);
        return 1;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // For example, a 400×300 minimum at 144 DPI gives scale 1.5, an inner size of 600×450, and
      // then an outer size grown by the frame that the current styles call for.
      const double scale = window_dpi(hwnd) / 96.0;
      if (record->min_inner) {
        SIZE s = outer_for_inner(hwnd, std::lround(record->min_inner->width * scale),
                                 std::lround(record->min_inner->height * scale), record->decorations);
        info->ptMinTrackSize = POINT{s.cx, s.cy};
      }
      if (record->max_inner) {
        SIZE s = outer_for_inner(hwnd, std::lround(record->max_inner->width * scale),
                                 std::lround(record->max_inner->height * scale), record->decorations);
        info->ptMaxTrackSize = POINT{s.cx, s.cy};
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING:
      // Below every other window whenever the system would raise it.
      if (record->always_on_bottom) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
        pos->hwndInsertAfter = HWND_BOTTOM;
        // Without clearing SWP_NOZORDER the system would ignore the new insert-after handle.
        pos->flags &= ~static_cast<UINT>(SWP_NOZORDER);
      }
      break;
    case WM_CLOSE:
      // A missing callback lets the window close, and a callback that returns false cancels the
      // close.
      if (record->events.close_requested && !record->events.close_requested()) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_SIZE:
      if (record->events.event) {
        // lparam holds the client size in physical pixels. Only ScaleChanged carries a scale other
        // than 1.0.
        record->events.event(WindowEvent{WindowEventKind::Resized, {}, LOWORD(lparam), HIWORD(lparam), 1.0});
      }
      break;
    case WM_MOVE:
      if (record->events.event) {
        // GET_X_LPARAM keeps the sign, so a client origin left of or above the primary monitor
        // comes through negative.
        record->events.event(WindowEvent{WindowEventKind::Moved, {}, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), 1.0});
      }
      break;
    case WM_ACTIVATE: {
      // Focus and blur follow the window's activation: the keyboard focus
      // itself sits in the web view's windows, of another process, and moves
      // among them without the window being left.
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      if (active != record->active) {
        record->active = active;
        if (record->events.event) {
          record->events.event(
              WindowEvent{active ? WindowEventKind::Focused : WindowEventKind::Blurred, {}, 0, 0, 1.0});
        }
      }
      break;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system's suggestion keeps
      // the window's logical size there.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      if (suggested) {
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      if (record->events.event) {
        RECT client{};
        GetClientRect(hwnd, &client);
        record->events.event(
            WindowEvent{WindowEventKind::ScaleChanged, {}, client.right, client.bottom, LOWORD(wparam) / 96.0});
      }
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The personalisation setting of light and dark apps changed.
      if (!record->fixed_theme && lparam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet" && record->events.event) {
        const bool dark = apps_use_dark_theme();
        if (dark != record->dark) {
          record->dark = dark;
          WindowEvent e{WindowEventKind::ThemeChanged, {}, 0, 0, 1.0};
          e.dark = dark;
          record->events.event(e);
        }
      }
      break;
    case WM_DESTROY:
      // Runs while the window still exists and before the record is freed at WM_NCDESTROY.
      if (record->events.destroyed) record->events.destroyed();
      break;
    case WM_NCDESTROY: {
      release_window_icon(hwnd);
      // The user data is cleared before the record is deleted, so any later message finds no
      // record.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (record->background) DeleteObject(record->background);
      delete record;
      break;
    }
    default:
      // A registered message has a value known only at run time, so it cannot be a case label.
      if (msg == destroy_request_message()) {
        DestroyWindow(hwnd);
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// lparam holds screen coordinates, matched against the border's screen rectangle and the parent's
// frame thickness at the parent's DPI.
int classify_for(HWND border, LPARAM lparam, bool top_edge_mode) {
  RECT rc;
  GetWindowRect(border, &rc);
  FrameSize f = frame_size(GetParent(border));
  return classify_resize_point(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam),
                               PixelRect{rc.left, rc.top, rc.right, rc.bottom}, f.cx, f.cy, top_edge_mode);
}

// WS_SIZEBOX is the same bit as WS_THICKFRAME, so the edges stop working while the owner has no
// sizing frame.
bool parent_resizable(HWND border) { return (GetWindowLongPtrW(GetParent(border), GWL_STYLE) & WS_SIZEBOX) != 0; }

LRESULT CALLBACK border_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* record = static_cast<BorderRecord*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  auto* record = reinterpret_cast<BorderRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!record) return DefWindowProcW(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_CREATE: record->self = hwnd; break;
    case WM_NCHITTEST:
      if (parent_resizable(hwnd)) return classify_for(hwnd, lparam, record->top_edge_mode);
      break;
    case WM_NCLBUTTONDOWN:
      if (parent_resizable(hwnd)) {
        int code = classify_for(hwnd, lparam, record->top_edge_mode);
        // The hit code is posted to the owner as its own non-client click, so the owner runs the
        // sizing loop. Returning 0 keeps the border from acting on the click itself.
        if (code != kHitTransparent) PostMessageW(GetParent(hwnd), WM_NCLBUTTONDOWN, static_cast<WPARAM>(code), lparam);
        return 0;
      }
      break;
    case kTopEdgeModeMessage: record->top_edge_mode = wparam != 0; return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      delete record;
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The calls do not wait on the window's thread, and they neither activate the window nor reorder
// owned windows.
constexpr UINT kAsyncPosFlags = SWP_ASYNCWINDOWPOS | SWP_NOOWNERZORDER | SWP_NOACTIVATE;
// The owner's subclass data, also while it has no border window.
constexpr wchar_t kResizeDataProperty[] = L"SkelvaneResizeBorders";

bool register_class_once(const wchar_t* name, UINT style, WNDPROC proc);

// The border window over the whole client area, above the web view; null
// when it cannot be made.
HWND make_resize_border(HWND window, bool top_edge_mode) {
  // The return value is not checked; a failed registration shows up as a failed CreateWindowExW
  // below.
  register_class_once(kResizeBorderClassName, 0, border_proc);
  RECT rc{};
  GetClientRect(window, &rc);
  auto* record = new BorderRecord{nullptr, top_edge_mode};
  HWND border =
      CreateWindowExW(0, kResizeBorderClassName, kResizeBorderWindowName, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                      rc.right, rc.bottom, window, nullptr, GetModuleHandleW(nullptr), record);
  if (!border) {
    delete record;
    return nullptr;
  }
  // The region cuts the inner hole out of the window, so only the edge strip takes mouse input.
  update_resize_region(border, top_edge_mode);
  // HWND_TOP puts the border above its sibling windows, which include the web view's.
  SetWindowPos(border, HWND_TOP, 0, 0, 0, 0, kAsyncPosFlags | SWP_NOMOVE | SWP_NOSIZE);
  return border;
}

// A border window exists exactly while its window can be resized (full
// screen takes the sizing frame away), and has no area while the window is
// maximised: otherwise its strip would take the page's mouse input there.
void fit_resize_border(HWND window, SubclassData& data, bool maximized) {
  // The border may have been destroyed without this data learning of it, so a stale handle is
  // dropped before use.
  if (data.border && !IsWindow(data.border)) data.border = nullptr;
  if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME)) {
    if (data.border) DestroyWindow(data.border);
    data.border = nullptr;
    return;
  }
  if (!data.border) data.border = make_resize_border(window, data.top_edge_mode);
  if (!data.border) return;
  if (maximized) {
    // The border is given zero size instead of being destroyed, so the same window is reused when
    // the owner is restored.
    SetWindowPos(data.border, nullptr, 0, 0, 0, 0, kAsyncPosFlags | SWP_NOMOVE | SWP_NOZORDER);
    return;
  }
  RECT rc;
  GetClientRect(window, &rc);
  SetWindowPos(data.border, nullptr, 0, 0, rc.right, rc.bottom, kAsyncPosFlags | SWP_NOMOVE | SWP_NOZORDER);
  // The hole depends on the size, so the region is rebuilt after every resize.
  update_resize_region(data.border, data.top_edge_mode);
}

LRESULT CALLBACK owner_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR ref) {
  auto* data = reinterpret_cast<SubclassData*>(ref);
  switch (msg) {
    case WM_SIZE:
      // Minimising skips the refit. A maximised state is taken from wparam or, failing that, from
      // the window placement.
      if (wparam != SIZE_MINIMIZED) fit_resize_border(hwnd, *data, wparam == SIZE_MAXIMIZED || is_maximized(hwnd));
      break;
    case kTopEdgeModeMessage: data->top_edge_mode = wparam != 0; break;
    case WM_NCDESTROY:
      RemovePropW(hwnd, kResizeDataProperty);
      RemoveWindowSubclass(hwnd, owner_subclass, id);
      delete data;
      // The subclass and property are removed and the data freed before the message goes on, so
      // nothing reads the data afterwards.
      return DefSubclassProc(hwnd, msg, wparam, lparam);
    default: break;
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

// False when the class cannot be registered, or exists with another window
// procedure (a system class such as "Button" under that name).
bool register_class_once(const wchar_t* name, UINT style, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // An existing class with the same procedure is reused as it is; the given style is not applied
  // to it.
  if (GetClassInfoExW(instance, name, &existing)) return existing.lpfnWndProc == proc;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

UINT destroy_request_message() {
  // Registered once per process. The same string gives the same message value each time.
  static const UINT message = RegisterWindowMessageW(L"SkelvaneDestroyWindow");
  return message;
}

// Tries, in order, per-window DPI, then the DPI of the nearest monitor, then the device DPI when
// the process is DPI aware, and otherwise 96. Each function is looked up once and cached in a
// static.
UINT window_dpi(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const auto for_window = system_function<ForWindow>(L"user32.dll", "GetDpiForWindow");
  if (for_window) {
    UINT dpi = for_window(window);
    // A zero result, which GetDpiForWindow gives for a handle it cannot use, becomes 96.
    return dpi ? dpi : 96;
  }
  using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto for_monitor = system_function<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  if (for_monitor) {
    UINT x = 96, y = 96;
    if (FAILED(for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), 0, &x, &y))) return 96;
    return x;
  }
  using IsAware = BOOL(WINAPI*)();
  static const auto is_aware = system_function<IsAware>(L"user32.dll", "IsProcessDPIAware");
  if (is_aware && is_aware()) {
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(window, dc);
    return static_cast<UINT>(dpi);
  }
  return 96;
}

FrameSize frame_size(HWND window) {
  using ForDpi = int(WINAPI*)(int, UINT);
  static const auto for_dpi = system_function<ForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  // Frame thickness at the window's DPI where the system offers it, otherwise the system-wide
  // metrics.
  if (for_dpi) {
    UINT dpi = window_dpi(window);
    return FrameSize{for_dpi(SM_CXFRAME, dpi), for_dpi(SM_CYFRAME, dpi)};
  }
  return FrameSize{GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME)};
}

std::optional<MonitorChoice> choose_monitor(const std::optional<LogicalPosition>& position) {
  HMONITOR monitor = nullptr;
  if (position) {
    // A point that lies on no monitor gives nullopt, so neither centring nor the overflow rule is
    // applied.
    POINT p{static_cast<LONG>(std::lround(position->x)), static_cast<LONG>(std::lround(position->y))};
    monitor = MonitorFromPoint(p, MONITOR_DEFAULTTONULL);
  } else {
    // The origin always lies on the primary monitor.
    monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  }
  if (!monitor) return std::nullopt;
  MonitorChoice choice;
  choice.monitor = monitor;
  using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto for_monitor = system_function<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT dpi_x = 96, dpi_y = 96;
  if (for_monitor && FAILED(for_monitor(monitor, 0, &dpi_x, &dpi_y))) dpi_x = 96;
  // The DPI stays 96 when the per-monitor call is missing or fails, so a 120 DPI monitor gives a
  // scale of 1.25 only when the call succeeds.
  choice.scale = dpi_x / 96.0;
  choice.work_area = monitor_work_area(monitor);
  return choice;
}

// read_info is a parameter so that another reader can be supplied in place of GetMonitorInfoW.
PixelRect monitor_work_area(HMONITOR monitor, MonitorInfoFunction read_info) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (read_info(monitor, &info))
    return PixelRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  struct Search {
    HMONITOR wanted;
    PixelRect found;
  } search{monitor, {}};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT rect, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // Enumeration goes on until the wanted handle turns up. If it never does, the result is an
        // all-zero rectangle.
        if (m != s->wanted) return TRUE;
        s->found = PixelRect{rect->left, rect->top, rect->right, rect->bottom};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool apps_use_dark_theme() {
  DWORD value = 1, size = sizeof value;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  // A missing value or a read error counts as light. Only an explicit 0 means dark.
  return status == ERROR_SUCCESS && value == 0;
}

bool window_dark_theme(HWND window) {
  const auto* record = reinterpret_cast<const WindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Reads the user data as a WindowRecord. Without a record (before WM_NCCREATE or after
  // destruction) it reports the system setting.
  return record ? record->dark : apps_use_dark_theme();
}

namespace {

// What the system sets on a window once it exists. Keys the system has no
// attribute for: visible on all workspaces (the virtual desktops offer no
// call to pin a window to every desktop).
void apply_window_attributes(HWND hwnd, const WindowDescription& d) {
  // Sets only the first placement; window_proc keeps the window at the bottom after that.
  if (d.always_on_bottom) SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (d.content_protected) {
    // Left out of captures where the system can (Windows 10 2004 on), else
    // shown black in them.
    if (!SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE)) SetWindowDisplayAffinity(hwnd, WDA_MONITOR);
  }
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);
  static const auto set_attribute = system_function<SetAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!set_attribute) return;
  if (d.theme) {
    // The frame's own dark mode (DWMWA_USE_IMMERSIVE_DARK_MODE); a system
    // without it keeps a light frame.
    const BOOL dark = *d.theme == Theme::Dark;
    set_attribute(hwnd, 20, &dark, sizeof dark);
  }
  // The system's backdrop (DWMWA_SYSTEMBACKDROP_TYPE, Windows 11 22H2 on):
  // the first effect it knows. Older systems refuse the attribute and the
  // window keeps its plain background.
  static constexpr std::pair<std::string_view, DWORD> kBackdrops[] = {{"mica", 2}, {"acrylic", 3}, {"tabbed", 4}};
  // Unknown names are skipped, so {"blur", "acrylic", "mica"} sets the acrylic backdrop and stops
  // there.
  for (const std::string& effect : d.window_effects) {
    const auto* found = std::find_if(std::begin(kBackdrops), std::end(kBackdrops),
                                     [&effect](const auto& known) { return known.first == effect; });
    if (found == std::end(kBackdrops)) continue;
    set_attribute(hwnd, 38, &found->second, sizeof found->second);
    break;
  }
}

}  // namespace

Result<HWND> create_native_window(const WindowDescription& d, const NativeWindowOptions& options,
                                  NativeWindowEvents events) {
  const std::wstring class_name = d.window_class_name ? widen(*d.window_class_name) : kWindowClassName;
  // Registration fails, and so does creation, when the name belongs to a class with another
  // procedure.
  if (!register_class_once(class_name.c_str(), CS_VREDRAW | CS_HREDRAW | CS_OWNDC, window_proc))
    return Error{std::string(kWindowCreateError)};

  DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_SYSMENU;
  if (d.decorations)
    style |= WS_OVERLAPPED | WS_CAPTION;
  else
    style |= WS_POPUP;
  if (d.resizable) style |= WS_THICKFRAME;
  if (d.maximizable) style |= WS_MAXIMIZEBOX;
  if (d.minimizable) style |= WS_MINIMIZEBOX;
  // A tool window stays off the taskbar; an app window always gets a taskbar button.
  DWORD ex_style = d.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (d.always_on_top) ex_style |= WS_EX_TOPMOST;
  if (!d.focusable) ex_style |= WS_EX_NOACTIVATE;
  if (d.no_redirection_bitmap) ex_style |= WS_EX_NOREDIRECTIONBITMAP;

  std::optional<MonitorChoice> monitor;
  // A monitor is looked up only when centring or the overflow rule needs its work area. Otherwise
  // the scale stays 1.0.
  if (d.center || d.prevent_overflow_margin) monitor = choose_monitor(d.position);
  const double scale = monitor ? monitor->scale : 1.0;

  PlacementRequest request;
  auto extent = [](const std::optional<LogicalSize>& s) -> std::optional<Extent> {
    if (!s) return std::nullopt;
    return Extent{s->width, s->height};
  };
  request.inner = extent(d.inner_size);
  request.min_inner = extent(d.min_inner_size);
  request.max_inner = extent(d.max_inner_size);
  request.scale = scale;
  if (d.decorations) {
    RECT rc{0, 0, 0, 0};
    // The offsets of a standard overlapped frame around an empty rectangle, so the left and top
    // come out negative.
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    request.frame_adjust = PixelRect{rc.left, rc.top, rc.right, rc.bottom};
  }
  if (monitor) {
    request.work_area = monitor->work_area;
    request.prevent_overflow_margin = d.prevent_overflow_margin;
    request.center = d.center;
  }
  Placement placement = compute_placement(request);

  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  // The computed position is used only when both coordinates are set. Otherwise the description's
  // position is scaled, and without either the system chooses.
  if (placement.x && placement.y) {
    x = *placement.x;
    y = *placement.y;
  } else if (d.position) {
    x = static_cast<int>(std::lround(d.position->x * scale));
    y = static_cast<int>(std::lround(d.position->y * scale));
  }
  int outer_w = placement.inner_width, outer_h = placement.inner_height;
  if (d.decorations) {
    RECT rc{0, 0, placement.inner_width, placement.inner_height};
    // The real styles are used here, so the outer size matches the frame the window actually gets.
    AdjustWindowRectEx(&rc, style, FALSE, ex_style);
    outer_w = rc.right - rc.left;
    outer_h = rc.bottom - rc.top;
  }

  auto record = std::make_unique<WindowRecord>();
  record->events = std::move(events);
  record->decorations = d.decorations;
  record->fixed_theme = d.theme.has_value();
  record->dark = d.theme ? *d.theme == Theme::Dark : apps_use_dark_theme();
  record->always_on_bottom = d.always_on_bottom;
  record->min_inner = d.min_inner_size;
  record->max_inner = d.max_inner_size;
  if (d.background_color) {
    record->background =
        CreateSolidBrush(RGB(d.background_color->red, d.background_color->green, d.background_color->blue));
  }
  const std::wstring title = widen(d.title);
  // Ownership passes to the window at WM_NCCREATE, which frees the record and brush at
  // WM_NCDESTROY.
  WindowRecord* raw = record.release();
  HWND hwnd = CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), style, x, y, outer_w, outer_h, options.owner,
                              nullptr, GetModuleHandleW(nullptr), raw);
  if (!hwnd) {
    // Without WM_NCCREATE having run the window never owned the record.
    if (raw->background) DeleteObject(raw->background);
    delete raw;
    return Error{std::string(kWindowCreateError)};
  }
  apply_window_attributes(hwnd, d);
  // Not closable: the system menu's close entry (and so the close box and Alt+F4) is off.
  if (!d.closable) {
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  // The client area covers the whole frameless window from the first size on.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!d.decorations && d.shadow) {
    struct Margins {
      int left, right, top, bottom;
    };
    using Extend = HRESULT(WINAPI*)(HWND, const Margins*);
    static const auto extend = system_function<Extend>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
    if (extend) {
      // A one-pixel extension of the frame into the client area gives the frameless window the
      // system's shadow.
      Margins m{1, 1, 1, 1};
      extend(hwnd, &m);
    }
  }
  // Queues a WM_PAINT even though no area is invalid.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INTERNALPAINT);
  return hwnd;
}

void update_resize_region(HWND border, bool top_edge_mode) {
  RECT rc;
  if (!GetClientRect(border, &rc)) return;
  FrameSize f = frame_size(GetParent(border));
  // The hole depends on the client size, the frame thickness at the parent's DPI and the mode.
  PixelRect hole = resize_region_hole(rc.right, rc.bottom, f.cx, f.cy, top_edge_mode);
  HRGN region = CreateRectRgn(0, 0, rc.right, rc.bottom);
  HRGN inner = CreateRectRgn(hole.left, hole.top, hole.right, hole.bottom);
  CombineRgn(region, region, inner, RGN_DIFF);
  DeleteObject(inner);
  // The system takes ownership of the region when SetWindowRgn succeeds, so it is deleted here
  // only on failure.
  if (!SetWindowRgn(border, region, TRUE)) DeleteObject(region);
}

HWND find_resize_border(HWND window) {
  return FindWindowExW(window, nullptr, kResizeBorderClassName, kResizeBorderWindowName);
}

void attach_resize_borders(HWND window, bool top_edge_mode) {
  // Nothing is done when subclass data or a border already exists, so repeated calls are harmless.
  if (GetPropW(window, kResizeDataProperty) || find_resize_border(window)) return;
  auto* data = new SubclassData{nullptr, top_edge_mode};
  if (!SetWindowSubclass(window, owner_subclass, kResizeSubclassId, reinterpret_cast<DWORD_PTR>(data))) {
    delete data;
    return;
  }
  // The property lets update_resize_borders find the same data that the subclass uses.
  SetPropW(window, kResizeDataProperty, data);
  fit_resize_border(window, *data, is_maximized(window));
}

void update_resize_borders(HWND window) {
  auto* data = static_cast<SubclassData*>(GetPropW(window, kResizeDataProperty));
  // Skipped while the window is minimised, the same as the subclass's WM_SIZE handling.
  if (data && !IsIconic(window)) fit_resize_border(window, *data, is_maximized(window));
}

void show_initially(HWND window, const WindowDescription& d) {
  if (!d.visible) return;
  // Maximising takes precedence over the focus choice. An unfocused window is shown without
  // activation.
  int command = d.maximized ? SW_SHOWMAXIMIZED : (d.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  ShowWindow(window, command);
  if (d.focus) SetForegroundWindow(window);
}

}  // namespace skelvane::shell::win32
