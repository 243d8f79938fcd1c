// The main thread's native event loop: its invisible zero-size window, the
// wake-up thread, DPI awareness, dark mode, raw input, the runtime check and
// the bounded waits that pump the thread's messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/core/recovery.h"

namespace skelvane::shell::win32 {

// The thread that ran the start-up initialisers.
DWORD main_thread_id();

struct EventLoopAttributes {
  bool any_thread = false;
  bool dpi_aware = true;
};

enum class DeviceEventFilter { Always, Unfocused, Never };

void enable_raw_input(HWND window, DeviceEventFilter filter);

// Whether the web-view runtime loader reports an installed runtime; a
// missing loader means none.
bool query_runtime_installed();

// How a wait that pumps the thread's messages ended.
enum class Waited { done, gone, late, ended };

// Pumps the thread's messages until `done`, until `gone()` or until `clock`
// (milliseconds) reaches `deadline`; a quit message ends the wait too (it is
// posted again for the outer loop).
Waited pump_until(const bool& done, const std::function<bool()>& gone, const Clock& clock, uint64_t deadline);
// Pumps the thread's messages for `ms`; false when a quit message ends the
// wait (posted again for the outer loop).
bool pump_for(DWORD ms);

// Private messages of the loop's window.
UINT wake_message();        // run the queued work
UINT timer_wake_message();  // a timed wake-up came due
UINT thread_ready_message();

class EventLoop {
 public:
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  HWND window() const { return window_; }
  bool runtime_installed() const { return runtime_installed_; }

  // Handlers of the loop window's private messages (main thread).
  void set_wake_handler(std::function<void()> handler) { on_wake_ = std::move(handler); }
  // Any thread: one wake message in flight at a time.
  void wake();
  // Any thread: a timer wake-up at `when` (replaces an earlier one).
  void wake_at(std::chrono::steady_clock::time_point when);

 private:
  friend std::unique_ptr<EventLoop> create_event_loop(const EventLoopAttributes&);
  friend LRESULT CALLBACK loop_window_proc(HWND, UINT, WPARAM, LPARAM);
  EventLoop() = default;
  void wake_thread_main();

  HWND window_ = nullptr;
  bool runtime_installed_ = false;
  std::function<void()> on_wake_;
  std::atomic<bool> wake_pending_{false};

  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread wake_thread_;
};

// Fatal stop when called off the main thread (unless any_thread) or when the
// wake-up thread cannot start.
std::unique_ptr<EventLoop> create_event_loop(const EventLoopAttributes& attributes);

}  // namespace skelvane::shell::win32
