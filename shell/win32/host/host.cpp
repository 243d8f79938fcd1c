/*
 * Runs the application's windows on Windows. Win32Host keeps a record per label holding the native
 * window, its web view, its drop target and saved state, and routes native and web view events to
 * the attached HostCallbacks under that label. create_window makes and shows the native window
 * first, then waits for its web view while messages are pumped. Every step after such a wait
 * therefore looks the record up again and checks that the same handle still owns it. The destroyed
 * event and forget end a record; remake_webview rebuilds a lost web view within a recovery budget,
 * and apply and query act on live windows by label.
 */
#include "shell/win32/host/host.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "config/fatal.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/paths.h"
#include "platform/common/windows_text.h"
#include "shell/win32/host/webview2_engine.h"

namespace skelvane::shell::win32 {
// The engine given in the settings wins. Otherwise one is made over the SDK loader and owned here,
// and when the loader cannot be read there is none.
Win32Host::Win32Host(std::unique_ptr<EventLoop> loop, HostSettings settings)
    : loop_(std::move(loop)), settings_(std::move(settings)) {
  webviews_.runtime_installed = loop_->runtime_installed();
  webviews_.local_data_folder = local_data_folder(settings_.app_id);
  webviews_.engine = settings_.engine;
  if (!webviews_.engine) {
    auto loader = webview_loader();
    if (loader.ok()) {
      sdk_engine_ = std::make_unique<SdkWebViewEngine>(loader.value());
      webviews_.engine = sdk_engine_.get();
    }
  }
}

Win32Host::~Win32Host() {
  // Each window's end forgets it (its record leaves `windows_`): the handles
  // are taken first.
  std::vector<HWND> live;
  for (const auto& [label, window] : windows_) {
    if (window->hwnd) live.push_back(window->hwnd);
  }
  // IsWindow skips a handle that is already gone, such as an owned window destroyed with its owner
  // earlier in this loop.
  for (HWND hwnd : live) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
}

void Win32Host::attach(HostCallbacks& callbacks) {
  callbacks_ = &callbacks;
  // The loop window's wake messages run the callbacks' queued work on the main thread.
  loop_->set_wake_handler([this] {
    if (callbacks_) callbacks_->run_queued();
  });
}

bool Win32Host::is_main_thread() const { return GetCurrentThreadId() == main_thread_id(); }

void Win32Host::wake() { loop_->wake(); }

// Ends run_loop after the current message. A code of zero ends it too, since the loop only tests
// whether the optional is set.
void Win32Host::quit(int code) { exit_code_ = code; }

int Win32Host::run_loop(std::function<void()> on_ready) {
  if (on_ready) on_ready();
  MSG msg;
  while (!exit_code_) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // WM_QUIT (got is 0) and a GetMessageW failure (got is -1) both end the loop with 0, not with
    // the code given to quit.
    if (got == 0) return 0;
    if (got == -1) return 0;
    if (msg.hwnd == nullptr && msg.message == wake_message()) {
      // Posted while the loop window could not be made.
      if (callbacks_) callbacks_->run_queued();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return *exit_code_;
}

Win32Host::Window* Win32Host::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

HWND Win32Host::native_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->hwnd;
}

IDropTarget* Win32Host::drop_target(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->drop_target;
}

// Releases the record's reference to the drop target and gives back the web view's shared context
// under this label before dropping the record. An unknown label does nothing.
void Win32Host::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (it->second->drop_target) it->second->drop_target->Release();
  if (it->second->webview.holds_context) webviews_.contexts.remove(it->second->webview.context_key, label);
  windows_.erase(it);
}

Result<void> Win32Host::prepare_page(WindowDescription& d) {
  // Example: with no directory given but a local data folder known, the folder becomes the page's
  // data directory; with neither, nothing is prepared.
  if (!d.data_directory && webviews_.local_data_folder) d.data_directory = narrow(*webviews_.local_data_folder);
  if (!d.data_directory) return {};
  const std::wstring folder = widen(*d.data_directory);
  // A path that already exists, whether file or folder, is accepted as it is.
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  if (error) return Error{"io error: " + error.message() + " (" + *d.data_directory + ")"};
  return {};
}

Result<void> Win32Host::create_window(const WindowDescription& description) {
  auto window = std::make_unique<Window>();
  window->label = description.label;
  const std::string label = description.label;
  // The window this creation made: a later window under the same label is
  // not forgotten when this one ends.
  auto self = std::make_shared<HWND>(nullptr);
  NativeWindowEvents events;
  events.close_requested = [this, label] { return callbacks_ ? callbacks_->close_requested(label) : true; };
  // `self` receives the handle once creation returns. A destroyed event from an older window under
  // this label, or one that comes before the handle is set, finds a different handle and does
  // nothing.
  events.destroyed = [this, label, self] {
    Window* w = find(label);
    if (!w || w->hwnd != *self) return;
    // Revoked while the window and its children still exist.
    if (w->drop_target && w->hwnd) detach_drop_target(w->hwnd);
    w->hwnd = nullptr;
    if (callbacks_) callbacks_->window_destroyed(label);
    forget(label);
  };
  events.event = [this, label](const WindowEvent& e) {
    if (!callbacks_) return;
    WindowEvent copy = e;
    copy.label = label;
    callbacks_->window_event(copy);
  };
  NativeWindowOptions options;
  // An unknown parent label gives a null owner, so the window is made without one.
  if (description.parent) options.owner = native_window(*description.parent);
  auto made = create_native_window(description, options, std::move(events));
  if (!made.ok()) return made.error();
  *self = made.value();
  window->hwnd = made.value();
  window->closable = description.closable;
  // A hidden window asked to be maximised is only marked here, and the first Show op maximises it.
  window->maximize_on_show = description.maximized && !description.visible;
  windows_.emplace(label, std::move(window));
  const HWND hwnd = *self;
  // An icon that cannot be set is ignored, as is a failed switch to fullscreen.
  if (description.icon) (void)set_window_icon(hwnd, *description.icon);
  // The window is there, as the description shows it, before its web view.
  if (description.fullscreen) (void)apply(label, WindowOp::with_flag(WindowOpKind::SetFullscreen, true));
  show_initially(hwnd, description);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INTERNALPAINT);

  WebViewSettings calls;
  calls.protocol_request = [this, label](ProtocolRequest request, ProtocolResponder respond) {
    if (callbacks_) callbacks_->protocol_request(label, std::move(request), std::move(respond));
  };
  calls.posted_message = [this](PostedMessage message) {
    if (callbacks_) callbacks_->posted_message(std::move(message));
  };
  calls.document_started = [this, label] {
    if (callbacks_) callbacks_->document_started(label);
  };
  calls.new_window_requested = [this, label](std::string url, std::string source_url) {
    if (callbacks_) callbacks_->new_window_requested(label, std::move(url), std::move(source_url));
  };
  // The lost web view is rebuilt on the same native window, and a non-empty `page` becomes the new
  // URL.
  calls.lost = [this, label, hwnd](std::string page) { remake_webview(label, hwnd, page); };
  calls.failed = [this, label](std::string reason) {
    // Goes to the stop handler, or to a fatal stop when no handler is set.
    stop("the web view of the window `" + label + "` was given up: " + reason);
  };
  // Kept on the record so that remake_webview can build the web view again from the same
  // description and calls.
  if (Window* made_now = find(label)) {
    made_now->description = std::make_shared<const WindowDescription>(description);
    made_now->calls = calls;
  }
  // The creation pumps messages while it waits for the runtime: the window
  // may be closed meanwhile, and its record with it. It is looked up again.
  auto webview = create_webview_native(hwnd, description, webviews_, calls);
  Window* w = find(label);
  if (!w || w->hwnd != hwnd) {
    // Closed while its web view was being made: already destroyed and
    // forgotten; a web view made anyway ends here.
    if (webview.ok() && webview.value().holds_context) webviews_.contexts.remove(webview.value().context_key, label);
    return Error{std::string(kWindowCreateError)};
  }
  if (!webview.ok()) {
    // Forgotten at once, so its end reports no window of the application;
    // the loop destroys it.
    w->hwnd = nullptr;
    // Erased directly instead of through forget, because no drop target exists yet and the failed
    // creation holds no context.
    windows_.erase(label);
    // The window is destroyed later from the message loop. Its destroyed event then finds no
    // record and reports nothing.
    PostMessageW(hwnd, destroy_request_message(), 0, 0);
    return Error{"runtime error: " + webview.error().message};
  }
  w->webview = std::move(webview.value());
  if (description.drag_drop_enabled) {
    // The record owns the new target's one starting reference, and forget releases it.
    w->drop_target = new DropTarget(hwnd, [this, label](const WindowEvent& e) {
      if (!callbacks_) return;
      WindowEvent copy = e;
      copy.label = label;
      callbacks_->window_event(copy);
    });
  }
  // Borderless windows that are resizable get resize borders attached here.
  if (description.resizable && !description.decorations) attach_resize_borders(hwnd, description.shadow);
  finish_webview(*w, description);
  return {};
}

void Win32Host::finish_webview(Window& w, const WindowDescription& d) {
  // The web view's own windows lose their drop targets to the shell's.
  if (w.drop_target) attach_drop_target(w.hwnd, w.drop_target);
  // An engine that does not navigate by itself is sent to the page here.
  if (d.url != "about:blank" && w.webview.view && !w.webview.view->navigated_at_creation())
    (void)w.webview.view->navigate(d.url);
}

void Win32Host::stop(const std::string& report) {
  // A stop handler, when one is set, takes the report instead of the process ending.
  if (stop_) {
    stop_(report);
    return;
  }
  config::fatal_stop(report);
}

void Win32Host::remake_webview(const std::string& label, HWND hwnd, const std::string& page) {
  Window* w = find(label);
  // Ignored when the record is gone, when it belongs to a newer window under the label, or when it
  // has no description to rebuild from.
  if (!w || w->hwnd != hwnd || !w->description) return;
  // A browser that ends at every start is not started for ever.
  if (!w->rebuilds.take(webviews_.clock())) {
    stop("the web view of the window `" + label + "` was given up: its browser process ended again and again: made " +
         std::to_string(RecoveryBudget::kLimit) + " times again within " +
         std::to_string(RecoveryBudget::kWindowMs / 1000) + " s");
    return;
  }
  // The dead web view ends first, with its host window and its context.
  CreatedWebView old = std::move(w->webview);
  w->webview = CreatedWebView{};
  if (old.holds_context) webviews_.contexts.remove(old.context_key, label);
  old.view.reset();
  if (old.host_window && IsWindow(old.host_window)) DestroyWindow(old.host_window);
  // A copy, so the record's description stays as created while this one may point at the page the
  // lost view had.
  WindowDescription d = *w->description;
  if (!page.empty()) d.url = page;
  // Copied before the creation pumps messages, since that may erase the record that holds the
  // calls.
  const WebViewSettings calls = w->calls;
  // The creation pumps messages: the window may be closed meanwhile.
  auto made = create_webview_native(hwnd, d, webviews_, calls);
  w = find(label);
  if (!w || w->hwnd != hwnd) {
    if (made.ok() && made.value().holds_context) webviews_.contexts.remove(made.value().context_key, label);
    return;
  }
  if (!made.ok()) {
    stop("the web view of the window `" + label +
         "` could not be made again after its browser process ended: " + made.error().message);
    return;
  }
  w->webview = std::move(made.value());
  finish_webview(*w, d);
}

Result<void> Win32Host::apply(std::string_view label, const WindowOp& op) {
  Window* w = find(label);
  if (!w || !w->hwnd) return Error{std::string(kWindowNotFoundError)};
  HWND hwnd = w->hwnd;
  switch (op.kind) {
    case WindowOpKind::Show:
      // A hidden window keeps no maximised state of its own until it is shown.
      ShowWindow(hwnd, w->maximize_on_show ? SW_SHOWMAXIMIZED : SW_SHOW);
      w->maximize_on_show = false;
      return {};
    case WindowOpKind::Hide: ShowWindow(hwnd, SW_HIDE); return {};
    case WindowOpKind::Minimize: ShowWindow(hwnd, SW_MINIMIZE); return {};
    case WindowOpKind::Unminimize:
      // Restores only a minimised window and leaves a normal or maximised one as it is.
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      return {};
    case WindowOpKind::Focus:
      SetForegroundWindow(hwnd);
      SetFocus(hwnd);
      return {};
    case WindowOpKind::Maximize: ShowWindow(hwnd, SW_MAXIMIZE); return {};
    case WindowOpKind::Unmaximize:
      // Also cancels a maximise still waiting for the first Show.
      w->maximize_on_show = false;
      if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      return {};
    case WindowOpKind::ToggleMaximize: {
      // A window of fixed size is left alone; one that cannot be maximised is only restored.
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      if (!(style & WS_THICKFRAME)) return {};
      if (IsZoomed(hwnd))
        ShowWindow(hwnd, SW_RESTORE);
      else if (style & WS_MAXIMIZEBOX)
        ShowWindow(hwnd, SW_MAXIMIZE);
      return {};
    }
    case WindowOpKind::SetSize: {
      // Sizes are logical: at 144 DPI the scale is 1.5, so a width of 800 becomes 1200 client
      // pixels. Non-popup windows then add their frame, so the outer size grows by the borders and
      // caption.
      const double scale = window_dpi(hwnd) / 96.0;
      RECT rc{0, 0, static_cast<LONG>(std::lround(op.size.width * scale)),
              static_cast<LONG>(std::lround(op.size.height * scale))};
      if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP)) {
        AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      }
      SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return {};
    }
    case WindowOpKind::Center: {
      // Centred in the nearest monitor's work area, using the window's current outer size.
      const PixelRect work = monitor_work_area(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
      RECT rc;
      GetWindowRect(hwnd, &rc);
      const PhysicalPoint p = centred_position(PhysicalRect{work.left, work.top, work.width(), work.height()},
                                               PhysicalSize{rc.right - rc.left, rc.bottom - rc.top});
      SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return {};
    }
    case WindowOpKind::SetIcon: {
      auto icon = set_window_icon(hwnd, op.icon);
      if (!icon.ok()) return icon.error();
      return {};
    }
    case WindowOpKind::SetTitle: SetWindowTextW(hwnd, widen(op.text).c_str()); return {};
    case WindowOpKind::SetFullscreen: {
      // Asking for the state the window already has does nothing, so placement and style are saved
      // only on the way into fullscreen.
      if (op.flag == w->fullscreen) return {};
      if (op.flag) {
        w->saved_placement.length = sizeof(WINDOWPLACEMENT);
        GetWindowPlacement(hwnd, &w->saved_placement);
        w->saved_style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
        // Caption and sizing frame are removed, and the window covers the whole monitor rectangle,
        // not only its work area.
        SetWindowLongPtrW(hwnd, GWL_STYLE, w->saved_style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
        SetWindowPos(hwnd, HWND_TOP, info.rcMonitor.left, info.rcMonitor.top,
                     info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top,
                     SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
      } else {
        SetWindowLongPtrW(hwnd, GWL_STYLE, w->saved_style);
        // The saved style goes back first, then the placement, and SWP_FRAMECHANGED makes the
        // system recompute the frame.
        SetWindowPlacement(hwnd, &w->saved_placement);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
      }
      w->fullscreen = op.flag;
      update_resize_borders(hwnd);
      return {};
    }
    case WindowOpKind::StartDragging: {
      // The system moves the window from where the pointer is, as if the
      // caption had been pressed there.
      POINT cursor{};
      if (!GetCursorPos(&cursor)) return Error{last_os_error_text()};
      // Capture is released so that the posted caption press can start the system's move.
      if (!ReleaseCapture()) return Error{last_os_error_text()};
      if (!PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y)))
        return Error{last_os_error_text()};
      return {};
    }
    // Close is posted and handled later from the message loop, while Destroy acts before apply
    // returns.
    case WindowOpKind::Close: PostMessageW(hwnd, WM_CLOSE, 0, 0); return {};
    case WindowOpKind::Destroy: DestroyWindow(hwnd); return {};
    case WindowOpKind::Navigate:
      if (!w->webview.view) return Error{"runtime error: the window has no web view"};
      return w->webview.view->navigate(op.text);
    case WindowOpKind::EvaluateScript:
      if (!w->webview.view) return Error{"runtime error: the window has no web view"};
      return w->webview.view->evaluate_script(op.text);
  }
  // Reached only for a kind the switch does not list.
  return Error{"runtime error: unsupported window operation"};
}

Result<WindowState> Win32Host::query(std::string_view label) {
  Window* w = find(label);
  if (!w || !w->hwnd) return Error{std::string(kWindowNotFoundError)};
  HWND hwnd = w->hwnd;
  WindowState s;
  RECT outer{}, client{};
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  // The client origin in screen coordinates gives the inner position. The inner size comes from
  // GetClientRect, whose left and top are zero.
  ClientToScreen(hwnd, &origin);
  s.inner_x = origin.x;
  s.inner_y = origin.y;
  s.inner_width = static_cast<uint32_t>(client.right);
  s.inner_height = static_cast<uint32_t>(client.bottom);
  s.outer_x = outer.left;
  s.outer_y = outer.top;
  s.outer_width = static_cast<uint32_t>(outer.right - outer.left);
  s.outer_height = static_cast<uint32_t>(outer.bottom - outer.top);
  // 96 DPI is scale 1.0, so 120 DPI gives 1.25.
  s.scale_factor = window_dpi(hwnd) / 96.0;
  s.visible = IsWindowVisible(hwnd);
  s.focused = GetForegroundWindow() == hwnd;
  s.maximized = IsZoomed(hwnd);
  s.minimized = IsIconic(hwnd);
  s.fullscreen = w->fullscreen;
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // WS_CAPTION spans two style bits, and both must be set for the window to count as decorated.
  s.decorated = (style & WS_CAPTION) == WS_CAPTION;
  s.resizable = (style & WS_THICKFRAME) != 0;
  s.maximizable = (style & WS_MAXIMIZEBOX) != 0;
  s.minimizable = (style & WS_MINIMIZEBOX) != 0;
  // Taken from the description at creation, not read from the window.
  s.closable = w->closable;
  s.always_on_top = (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  s.enabled = IsWindowEnabled(hwnd);
  s.dark_theme = window_dark_theme(hwnd);
  int n = GetWindowTextLengthW(hwnd);
  // One extra slot holds the terminator GetWindowTextW writes, and the string is then cut back to
  // the length.
  std::wstring title(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, title.data(), n + 1);
  title.resize(static_cast<size_t>(n));
  s.title = narrow(title);
  return s;
}

namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<MonitorInfo>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // Unreadable information: the monitor as enumerated, its whole rectangle for both areas.
  if (!GetMonitorInfoW(monitor, &info)) info.rcMonitor = info.rcWork = *rect;
  MonitorInfo m;
  m.name = narrow(info.szDevice);
  m.area = PhysicalRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
                        info.rcMonitor.bottom - info.rcMonitor.top};
  m.work_area = PhysicalRect{info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                             info.rcWork.bottom - info.rcWork.top};
  // The scale comes from choose_monitor at the monitor's top-left corner. When it finds nothing,
  // MonitorInfo's default scale stays.
  auto choice = choose_monitor(
      LogicalPosition{static_cast<double>(info.rcMonitor.left), static_cast<double>(info.rcMonitor.top)});
  if (choice) m.scale_factor = choice->scale;
  // The primary monitor goes first in the list, and the others keep their enumeration order.
  if (info.dwFlags & MONITORINFOF_PRIMARY)
    out->insert(out->begin(), std::move(m));
  else
    out->push_back(std::move(m));
  return TRUE;
}

}  // namespace

Result<PhysicalPosition> Win32Host::cursor_position() {
  POINT p{};
  if (!GetCursorPos(&p)) return Error{last_os_error_text()};
  return PhysicalPosition{static_cast<double>(p.x), static_cast<double>(p.y)};
}

std::vector<MonitorInfo> Win32Host::monitors() {
  std::vector<MonitorInfo> out;
  // collect_monitor fills `out` through the LPARAM, one entry per enumerated monitor.
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace skelvane::shell::win32
