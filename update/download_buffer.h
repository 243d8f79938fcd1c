// The downloaded bytes as they arrive. A worker thread feeds the bytes behind
// the writer to a consumer (the signature's hash) and has the pages ahead of
// it made ready, so the receiving thread only copies.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "update/download_memory.h"

namespace skelvane::update {

class DownloadBuffer {
 public:
  using Consumer = std::function<void(std::span<const uint8_t>)>;
  // `bound`: the most bytes it will ever hold.
  DownloadBuffer(Consumer consume, size_t bound);
  ~DownloadBuffer();
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;

  // Room for `bytes` in all, taken at once; its pages are made ready only as
  // the bytes come. A hint: room the system cannot give is not taken, and the
  // buffer grows past it when needed.
  void reserve(size_t bytes);
  // False, the piece not taken, when the system has no memory for it or it
  // goes past the bound.
  bool append(std::span<const uint8_t> piece);
  // Every byte given to the consumer; the bytes.
  DownloadedBytes finish();

 private:
  void work();
  bool grow(size_t bytes, std::unique_lock<std::mutex>& lock);

  Consumer consume_;
  DownloadMemory memory_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Under mutex_: how far the writer has got, the consumer has got and the
  // pages are ready; whether the worker reads the memory outside the lock.
  size_t size_ = 0, consumed_ = 0, ready_ = 0;
  size_t woken_at_ = 0;  // size_ when the writer last woke the worker
  const uint8_t* base_ = nullptr;
  size_t capacity_ = 0;
  size_t hint_ = 0;  // the room asked for
  bool busy_ = false, stopping_ = false;
  std::thread worker_;
};

}  // namespace skelvane::update
