// The process-wide task runtime: worker threads of its own (one per
// processor), created once on first use and kept for the life of the process.
// The main thread is never one of its workers.
#pragma once

#include <cstddef>
#include <functional>

namespace skelvane::bridge {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Starts the task on a worker and returns at once; the task runs detached.
  virtual void spawn(std::function<void()> task) = 0;
  virtual size_t worker_count() const = 0;
  // True on one of this runtime's worker threads.
  virtual bool on_worker_thread() const = 0;
};

// First use creates it (concurrent first uses create one).
TaskRuntime& shared_async_runtime();

}  // namespace skelvane::bridge
