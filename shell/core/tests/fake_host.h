// A platform host for unit tests: a loop on the test's thread whose wakes and
// quits arrive through a condition variable; window operations are recorded,
// queries answer from tables the test fills.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/window_host.h"

namespace skelvane::shell::fakes {

// Runs the loop on the thread that built the host and records every window operation. Tests set
// the public fields before driving it and read them afterwards.
class FakeHost : public WindowHost {
 public:
  // Only the pointer is kept; run_loop calls run_queued through it, so attach must come first.
  void attach(HostCallbacks& callbacks) override { callbacks_ = &callbacks; }
  // The main thread is the one that constructed the host, since main_ is captured at construction.
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  // Wakes are counted. The loop resets the count to 0 before one run_queued, so several wakes that
  // come before it turns give a single run.
  void wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    cv_.notify_all();
  }
  // on_ready runs before the lock is taken. Quit is checked before wakes, so once a code is set,
  // pending wakes are never run. The lock is released around run_queued so queued tasks can call
  // wake or quit on this host's non-recursive mutex.
  int run_loop(std::function<void()> on_ready) override {
    on_ready();
    std::unique_lock lock(mutex_);
    for (;;) {
      if (quit_code_) return *quit_code_;
      if (wakes_ > 0) {
        wakes_ = 0;
        lock.unlock();
        callbacks_->run_queued();
        lock.lock();
        continue;
      }
      // After any notify or spurious return the loop re-checks both conditions.
      cv_.wait(lock);
    }
  }
  // The first code wins; later quits only notify.
  void quit(int code) override {
    std::lock_guard lock(mutex_);
    if (!quit_code_) quit_code_ = code;
    cv_.notify_all();
  }
  // on_create sees the description even when creation then fails, and a failed window is not added
  // to created.
  Result<void> create_window(const WindowDescription& d) override {
    if (on_create) on_create(d);
    if (fail_create) return Error{"runtime error: failed to create window"};
    std::lock_guard lock(mutex_);
    created.push_back(d.label);
    return {};
  }
  // The operation is recorded before any failure. fail_ops takes precedence, and on_apply is not
  // called then.
  Result<void> apply(std::string_view label, const WindowOp& op) override {
    EXPECT_TRUE(is_main_thread());
    {
      std::lock_guard lock(mutex_);
      ops.push_back(std::string(label) + ":" + std::to_string(static_cast<int>(op.kind)) + ":" + op.text);
      applied.emplace_back(std::string(label), op);
    }
    if (fail_ops) return Error{"op failed"};
    return on_apply ? on_apply(label, op) : Result<void>{};
  }
  // A label missing from states gets a default WindowState with only inner_width set to 960.
  Result<WindowState> query(std::string_view label) override {
    EXPECT_TRUE(is_main_thread());
    auto it = states.find(std::string(label));
    if (it != states.end()) return it->second;
    WindowState s;
    s.inner_width = 960;
    return s;
  }
  std::vector<MonitorInfo> monitors() override {
    EXPECT_TRUE(is_main_thread());
    return monitor_list;
  }
  Result<PhysicalPosition> cursor_position() override {
    EXPECT_TRUE(is_main_thread());
    // Without a cursor set by the test, there is no pointer position to report.
    if (!cursor) return Error{"no pointer device"};
    return *cursor;
  }

  // Wakes the loop has not yet consumed, read under the lock.
  size_t wakes_pending() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

  std::thread::id main_ = std::this_thread::get_id();
  HostCallbacks* callbacks_ = nullptr;
  std::function<void(const WindowDescription&)> on_create;
  // Told of each operation after it is recorded; its error is the operation's.
  std::function<Result<void>(std::string_view label, const WindowOp&)> on_apply;
  bool fail_create = false;
  bool fail_ops = false;
  std::vector<std::string> created;
  std::vector<std::string> ops;  // "label:kind:text"
  std::vector<std::pair<std::string, WindowOp>> applied;
  // states, monitor_list and cursor are read without the lock, so tests fill them before the loop
  // runs.
  std::map<std::string, WindowState> states;
  std::vector<MonitorInfo> monitor_list;
  std::optional<PhysicalPosition> cursor;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t wakes_ = 0;
  std::optional<int> quit_code_;
};

}  // namespace skelvane::shell::fakes
