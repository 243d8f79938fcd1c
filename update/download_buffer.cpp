#include "update/download_buffer.h"

#include <algorithm>
#include <new>

#include "update/page_advice.h"

namespace skelvane::update {
namespace {

// The first touch of each page of fresh memory is a fault, and at installer
// sizes the faults cost more than the copying: large pages, made ready a
// little ahead of the writer (never much past the bytes received, so a false
// announced length costs no memory).
constexpr size_t kAhead = size_t(8) << 20;
// The writer wakes the worker once per this many bytes, not for every piece.
constexpr size_t kWakeStep = size_t(256) << 10;

}  // namespace

DownloadBuffer::DownloadBuffer(Consumer consume) : consume_(std::move(consume)), worker_([this] { work(); }) {}

DownloadBuffer::~DownloadBuffer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void DownloadBuffer::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    const size_t ahead = std::min(capacity_, size_ + kAhead);
    const bool ready_work = ready_ + kLargePage <= ahead || (ready_ < ahead && ahead == capacity_);
    // Pages first while the writer is close to the unmapped ones.
    if (ready_work && (ready_ < size_ + kAhead / 2 || consumed_ == size_)) {
      const uint8_t* base = base_;
      const size_t from = std::max(ready_, size_), to = ahead;
      busy_ = true;
      lock.unlock();
      make_ready(base + from, base + to);
      lock.lock();
      busy_ = false;
      ready_ = to;
      done_.notify_all();
    } else if (consumed_ < size_) {
      const uint8_t* base = base_;
      // In steps, so the pages ahead are seen to in between.
      const size_t from = consumed_, to = std::min(size_, consumed_ + kLargePage / 2);
      busy_ = true;
      lock.unlock();
      consume_({base + from, to - from});
      lock.lock();
      busy_ = false;
      consumed_ = to;
      done_.notify_all();
    } else {
      wake_.wait(lock);
    }
  }
}

// Moves the bytes to a larger block once the worker has let go of the old one.
void DownloadBuffer::grow(size_t bytes, std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [this] { return !busy_; });
  bytes_.reserve(bytes);
  base_ = bytes_.data();
  capacity_ = bytes_.capacity();
  ready_ = std::min(ready_, size_);
  advise_large_pages(base_, capacity_);
}

void DownloadBuffer::reserve(size_t bytes) {
  std::unique_lock lock(mutex_);
  if (bytes <= capacity_) return;
  try {
    grow(bytes, lock);
  } catch (const std::bad_alloc&) {
    return;  // a hint: the room is made as the bytes arrive
  }
  lock.unlock();
  wake_.notify_one();
}

void DownloadBuffer::append(std::span<const uint8_t> piece) {
  if (piece.empty()) return;
  std::unique_lock lock(mutex_);
  if (capacity_ - size_ < piece.size()) grow(std::max(size_ + piece.size(), capacity_ * 2), lock);
  const size_t at = size_;
  lock.unlock();
  // Only this thread writes, and only past size_, which the worker never reads.
  bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  lock.lock();
  size_ = at + piece.size();
  const bool wake = size_ - woken_at_ >= kWakeStep;
  if (wake) woken_at_ = size_;
  lock.unlock();
  if (wake) wake_.notify_one();
}

std::vector<uint8_t> DownloadBuffer::finish() {
  wake_.notify_one();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return consumed_ == size_ && !busy_; });
  capacity_ = size_ = consumed_ = ready_ = woken_at_ = 0;
  base_ = nullptr;
  return std::move(bytes_);
}

}  // namespace skelvane::update
