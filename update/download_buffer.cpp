#include "update/download_buffer.h"

#include <algorithm>
#include <cstring>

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
// Room grows by a quarter, at least this much: never double the bytes held.
constexpr size_t kGrowStep = size_t(16) << 20;

}  // namespace

DownloadBuffer::DownloadBuffer(Consumer consume, size_t bound)
    : consume_(std::move(consume)), memory_(bound), worker_([this] { work(); }) {}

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

// Larger room once the worker has let go of the old one; the pages may move.
bool DownloadBuffer::grow(size_t bytes, std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [this] { return !busy_; });
  if (!memory_.grow(bytes)) return false;
  base_ = memory_.data();
  capacity_ = memory_.capacity();
  ready_ = std::min(ready_, size_);
  advise_large_pages(base_, capacity_);
  return true;
}

void DownloadBuffer::reserve(size_t bytes) {
  std::unique_lock lock(mutex_);
  hint_ = std::max(hint_, bytes);
  if (bytes <= capacity_ || !grow(std::min(bytes, memory_.bound()), lock)) return;
  lock.unlock();
  wake_.notify_one();
}

bool DownloadBuffer::append(std::span<const uint8_t> piece) {
  if (piece.empty()) return true;
  std::unique_lock lock(mutex_);
  const size_t needed = size_ + piece.size();
  if (needed > memory_.bound()) return false;
  // Grown before the writer gets there, so the worker can make the pages
  // ahead of it ready; never past room asked for that still holds the bytes,
  // and a step the system cannot give waits until it is needed.
  const size_t most = hint_ >= needed ? std::min(hint_, memory_.bound()) : memory_.bound();
  if (capacity_ < std::min(most, needed + kAhead)) {
    const size_t more = std::min(most, std::max(needed + kAhead, capacity_ + std::max(kGrowStep, capacity_ / 4)));
    if (!grow(more, lock) && needed > capacity_ && !grow(needed, lock)) return false;
  }
  const size_t at = size_;
  uint8_t* to = memory_.data() + at;
  lock.unlock();
  // Only this thread writes, and only past size_, which the worker never reads.
  std::memcpy(to, piece.data(), piece.size());
  lock.lock();
  size_ = at + piece.size();
  const bool wake = size_ - woken_at_ >= kWakeStep;
  if (wake) woken_at_ = size_;
  lock.unlock();
  if (wake) wake_.notify_one();
  return true;
}

DownloadedBytes DownloadBuffer::finish() {
  wake_.notify_one();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return consumed_ == size_ && !busy_; });
  DownloadedBytes bytes(std::move(memory_), size_);
  capacity_ = size_ = consumed_ = ready_ = woken_at_ = 0;
  base_ = nullptr;
  return bytes;
}

}  // namespace skelvane::update
