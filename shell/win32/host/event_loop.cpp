/*
 * Builds the main thread's event loop. create_event_loop checks the thread, sets DPI awareness
 * once and makes a hidden popup window for the loop's private messages. It then starts the wake-up
 * thread and waits for its ready message before storing the loop pointer in the window. Wakes from
 * other threads post wake_message to that window. Timed wakes go through the wake-up thread, which
 * sleeps on a condition variable until the deadline and then posts timer_wake_message.
 * loop_window_proc turns either message into a call of the wake handler, and pump_until and
 * pump_for run nested message loops that hand a quit message back to the outer loop.
 */
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/system_function.h"
#include "shell/win32/host/version.h"

#include <objbase.h>

#include "config/fatal.h"
#include "shell/win32/host/webview_loader.h"

namespace skelvane::shell::win32 {

namespace {

// Runs among the start-up initialisers, on the process's first thread.
const DWORD g_main_thread_id = GetCurrentThreadId();

constexpr wchar_t kLoopClassName[] = L"SkelvaneEventLoop";
// How often a wait without messages looks at the clock and its condition.
constexpr DWORD kWaitPollMs = 100;

// The functions are tried in order, and the first one found in the system libraries is called
// while the rest are skipped. call_once keeps a second loop from repeating this.
void make_dpi_aware() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
      // When the first awareness context is refused, the second one is tried.
      if (!set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))
        set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)));
      return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
      set(2);
      return;
    }
    using SetAware = BOOL(WINAPI*)();
    if (auto set = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) set();
  });
}

void allow_dark_mode() {
  // The uxtheme exports below are looked up by ordinal and are only tried from build 17763 on.
  const DWORD build = system_build();
  if (build < 17763) return;
  HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
  if (!uxtheme) return;
  auto by_ordinal = [&](WORD ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(ordinal)));
  };
  if (void* f = by_ordinal(135)) {
    // The same export allows dark mode (older builds) or sets the preferred
    // application mode (1: allow dark) on newer ones.
    if (build < 18362) {
      reinterpret_cast<BOOL(WINAPI*)(BOOL)>(f)(TRUE);
    } else {
      reinterpret_cast<int(WINAPI*)(int)>(f)(1);
    }
  }
  // Called after the mode is set, when that export exists; a failed lookup skips only its own
  // call.
  if (void* refresh = by_ordinal(104)) reinterpret_cast<void(WINAPI*)()>(refresh)();
}

// Dispatches the thread's waiting messages until `stop` holds; false when a
// quit message comes (posted again for the outer loop).
bool dispatch_waiting(const bool& stop) {
  MSG msg;
  // `stop` is read before each message, so a handler that sets it ends dispatching right after
  // that message and leaves later messages queued.
  while (!stop && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Reposted so that the outer GetMessage loop still sees WM_QUIT and ends with the same code.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

}  // namespace

// The checks run in a fixed order: a completed wait wins over `gone`, and both win over the
// deadline, so a result that arrives after the deadline has passed still counts as done.
Waited pump_until(const bool& done, const std::function<bool()>& gone, const Clock& clock, uint64_t deadline) {
  for (;;) {
    if (done) return Waited::done;
    if (gone()) return Waited::gone;
    if (clock() >= deadline) return Waited::late;
    if (!dispatch_waiting(done)) return Waited::ended;
    // Sleeps up to kWaitPollMs or until input arrives, so `gone` and the clock are looked at about
    // every 100 ms even when no message comes.
    if (!done) MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitPollMs, QS_ALLINPUT);
  }
}

bool pump_for(DWORD ms) {
  // Example: with ms = 250 at tick 1000, end is 1250. Each pass dispatches what is waiting, then
  // sleeps for the time left, until the tick count reaches 1250.
  const ULONGLONG end = GetTickCount64() + ms;
  const bool never = false;
  for (;;) {
    if (!dispatch_waiting(never)) return false;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

DWORD main_thread_id() { return g_main_thread_id; }

UINT wake_message() {
  // Registered on first use and kept in a static, so every call returns the same id.
  static const UINT id = RegisterWindowMessageW(L"Skelvane::EventLoop::Wake");
  return id;
}
UINT timer_wake_message() {
  static const UINT id = RegisterWindowMessageW(L"Skelvane::EventLoop::TimerWake");
  return id;
}
UINT thread_ready_message() {
  static const UINT id = RegisterWindowMessageW(L"Skelvane::EventLoop::WakeThreadReady");
  return id;
}

// Always removes the registration of the two devices. Unfocused registers them with the loop
// window as target and asks for device-change notices. Never also sets RIDEV_INPUTSINK, so input
// arrives while the process is not in the foreground.
void enable_raw_input(HWND window, DeviceEventFilter filter) {
  DWORD flags = 0;
  HWND target = nullptr;
  switch (filter) {
    case DeviceEventFilter::Always: flags = RIDEV_REMOVE; break;
    case DeviceEventFilter::Unfocused:
      flags = RIDEV_DEVNOTIFY;
      target = window;
      break;
    case DeviceEventFilter::Never:
      flags = RIDEV_DEVNOTIFY | RIDEV_INPUTSINK;
      target = window;
      break;
  }
  RAWINPUTDEVICE devices[2] = {{1, 2, flags, target}, {1, 6, flags, target}};
  RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE));
}

bool query_runtime_installed() {
  auto loader = webview_loader();
  return loader.ok() && runtime_available(loader.value());
}

LRESULT CALLBACK loop_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // GWLP_USERDATA stays null until create_event_loop stores the loop once the wake-up thread is
  // ready, and messages before then go to the default procedure.
  if (loop && (msg == wake_message() || msg == timer_wake_message())) {
    // Cleared before the handler runs, so a wake() during the handler posts a new message instead
    // of being swallowed.
    if (msg == wake_message()) loop->wake_pending_.store(false);
    if (loop->on_wake_) loop->on_wake_();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void EventLoop::wake() {
  // exchange lets only one caller post while a message is pending. The flag is cleared when
  // loop_window_proc takes the message, or here when posting fails.
  if (wake_pending_.exchange(true)) return;
  BOOL posted = window_ ? PostMessageW(window_, wake_message(), 0, 0) : FALSE;
  if (!posted) {
    wake_pending_.store(false);
    // With no loop window, the message goes to the thread queue, where Win32Host::run_loop picks
    // it up by its null hwnd.
    if (!window_) PostThreadMessageW(main_thread_id(), wake_message(), 0, 0);
  }
}

void EventLoop::wake_at(std::chrono::steady_clock::time_point when) {
  {
    std::lock_guard lock(timer_mutex_);
    // Only the latest deadline is kept, and the notify wakes the thread so that it waits for the
    // new one.
    deadline_ = when;
  }
  timer_cv_.notify_one();
}

void EventLoop::wake_thread_main() {
  config::set_thread_name("event loop wake-up");
  // create_event_loop blocks in GetMessageW until this message arrives, so the thread is running
  // before the loop is handed out.
  PostThreadMessageW(main_thread_id(), thread_ready_message(), 0, 0);
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    if (!deadline_) {
      timer_cv_.wait(lock);
      continue;
    }
    auto due = *deadline_;
    // The deadline is compared again because wake_at may have replaced it while the lock was
    // released. A changed deadline, or a wake before the time, sends the loop round to wait again.
    if (timer_cv_.wait_until(lock, due) == std::cv_status::timeout && deadline_ == due) {
      deadline_.reset();
      if (window_) PostMessageW(window_, timer_wake_message(), 0, 0);
    }
  }
}

// stopping_ is set under the mutex so the thread cannot miss the notification between its check
// and its wait. The thread is joined before the window it posts to is destroyed.
EventLoop::~EventLoop() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  timer_cv_.notify_one();
  if (wake_thread_.joinable()) wake_thread_.join();
  if (window_) DestroyWindow(window_);
}

std::unique_ptr<EventLoop> create_event_loop(const EventLoopAttributes& attributes) {
  // The message hook offers messages to the menus' accelerator tables; the
  // client has no menus, so nothing is installed here.
  if (!attributes.any_thread && GetCurrentThreadId() != main_thread_id()) {
    config::fatal_stop("the event loop must be created on the main thread");
  }
  if (attributes.dpi_aware) make_dpi_aware();

  std::unique_ptr<EventLoop> loop(new EventLoop());
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = loop_window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kLoopClassName;
  RegisterClassExW(&wc);
  // These extended styles keep the window from activating, off the taskbar and out of hit testing;
  // it exists only to receive posted messages.
  loop->window_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                  kLoopClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (loop->window_) {
    SetWindowLongPtrW(loop->window_, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    // Created with style 0 the system gives it a caption's minimum size; as
    // a popup it can be zero-size again.
    SetWindowPos(loop->window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  allow_dark_mode();

  // The thread posts to this thread's queue; make sure the queue exists.
  MSG msg;
  // Peeking creates the thread's message queue. Without it, the wake-up thread's
  // PostThreadMessageW could fail and the wait below would not end.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  try {
    loop->wake_thread_ = std::thread([raw = loop.get()] { raw->wake_thread_main(); });
  } catch (...) {
    config::fatal_stop("failed to spawn thread");
  }
  const UINT ready = thread_ready_message();
  // Only the ready message is taken, and other messages stay queued.
  GetMessageW(&msg, nullptr, ready, ready);

  // From here on, loop_window_proc finds the loop and calls its wake handler.
  if (loop->window_) SetWindowLongPtrW(loop->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  enable_raw_input(loop->window_, DeviceEventFilter::Unfocused);
  loop->runtime_installed_ = query_runtime_installed();
  return loop;
}

}  // namespace skelvane::shell::win32
