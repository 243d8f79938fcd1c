#include "update/runtime.h"

#include <condition_variable>
#include <thread>

namespace skelvane::update {
namespace {

thread_local const void* current_runtime = nullptr;

// Far more than the transfers an honest page starts; the cap keeps a flood of
// calls from making a thread each.
constexpr size_t kMaxWorkers = 16;

class ElasticPool final : public bridge::TaskRuntime {
 public:
  void spawn(std::function<void()> task) override {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (idle_ < queue_.size() && workers_ < kMaxWorkers) {
        ++workers_;
        start = true;
      }
    }
    if (start) {
      // Workers live as long as the process; the pool is never torn down.
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }
  size_t worker_count() const override {
    std::lock_guard lock(mutex_);
    return workers_;
  }
  bool on_worker_thread() const override { return current_runtime == this; }

 private:
  void work() {
    current_runtime = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0, idle_ = 0;
};

}  // namespace

bridge::TaskRuntime& update_runtime() {
  // Never destroyed: detached workers may still wait on it while the process ends.
  static bridge::TaskRuntime* runtime = new ElasticPool();
  return *runtime;
}

bool TaskLines::run(bridge::TaskRuntime& runtime, const std::string& key, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto [line, fresh] = waiting_.try_emplace(key);
    if (!fresh) {
      if (line->second.size() >= max_waiting_) return false;
      line->second.push_back(std::move(task));
      return true;
    }
  }
  runtime.spawn([this, key, task = std::move(task)]() mutable { drain(key, std::move(task)); });
  return true;
}

// The line's tasks on this one worker, until none waits.
void TaskLines::drain(const std::string& key, std::function<void()> task) {
  for (;;) {
    task();
    std::lock_guard lock(mutex_);
    auto line = waiting_.find(key);
    if (line->second.empty()) {
      waiting_.erase(line);
      return;
    }
    task = std::move(line->second.front());
    line->second.pop_front();
  }
}

}  // namespace skelvane::update
