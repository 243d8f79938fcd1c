// The update service's own workers: its transfers wait on the network for as
// long as a server lets them, so they never take a worker that other page
// calls need. Checks of one web view run in one line, one at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/core/runtime.h"

namespace skelvane::update {

// Created on first use and kept for the life of the process. Each task gets a
// thread: an idle one, or a new one up to the cap, past which tasks queue.
bridge::TaskRuntime& update_runtime();

// Tasks under one key run one after another, in the order given, on the
// runtime; a key with no task running or waiting holds nothing.
class TaskLines {
 public:
  explicit TaskLines(size_t max_waiting) : max_waiting_(max_waiting) {}
  // False (the task dropped) when `max_waiting` tasks of the key already wait.
  bool run(bridge::TaskRuntime& runtime, const std::string& key, std::function<void()> task);

 private:
  void drain(const std::string& key, std::function<void()> task);

  size_t max_waiting_;
  std::mutex mutex_;
  std::map<std::string, std::deque<std::function<void()>>> waiting_;  // keys with a task running
};

}  // namespace skelvane::update
