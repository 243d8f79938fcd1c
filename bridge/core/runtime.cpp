#include "bridge/core/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace skelvane::bridge {

namespace {

thread_local const void* current_runtime = nullptr;

class ThreadPool final : public TaskRuntime {
 public:
  explicit ThreadPool(size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
      // Workers wait for work for the life of the process; the pool is never
      // torn down, so no exit path has to join them.
      std::thread([this] { run(); }).detach();
    }
    count_ = workers;
  }

  void spawn(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  size_t worker_count() const override { return count_; }
  bool on_worker_thread() const override { return current_runtime == this; }

 private:
  void run() {
    current_runtime = this;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t count_ = 0;
};

}  // namespace

TaskRuntime& shared_async_runtime() {
  // Deliberately never destroyed: detached workers may still wait on it while
  // the process ends.
  static TaskRuntime* runtime = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace skelvane::bridge
