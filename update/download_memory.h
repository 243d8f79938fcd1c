// Memory for a download's bytes taken from the system directly, so running
// out is a failure the download reports (the process's allocation functions
// stop instead). It is committed only as it grows, and growing never copies
// the bytes: the pages are moved (download_memory_linux.cpp) or the room was
// set aside as address space alone (download_memory_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace skelvane::update {

class DownloadMemory {
 public:
  // `bound`: the most it may ever grow to.
  explicit DownloadMemory(size_t bound = 0) noexcept : bound_(bound) {}
  ~DownloadMemory();
  DownloadMemory(DownloadMemory&& other) noexcept { take(other); }
  DownloadMemory& operator=(DownloadMemory&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  // Room for at least `bytes`, the bytes so far kept (the address may
  // change); false, with the memory as it was, when the system has none or
  // `bytes` is past the bound.
  bool grow(size_t bytes) noexcept;
  uint8_t* data() const { return base_; }
  size_t capacity() const { return capacity_; }
  size_t bound() const { return bound_; }

 private:
  void release() noexcept;
  void take(DownloadMemory& other) noexcept {
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    bound_ = other.bound_;
  }
  uint8_t* base_ = nullptr;
  size_t capacity_ = 0, reserved_ = 0, bound_ = 0;
};

// The bytes of a finished download, in memory of their own.
class DownloadedBytes {
 public:
  DownloadedBytes() = default;
  DownloadedBytes(DownloadMemory memory, size_t size) : memory_(std::move(memory)), size_(size) {}

  const uint8_t* data() const { return memory_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  std::span<const uint8_t> bytes() const { return {data(), size_}; }
  operator std::span<const uint8_t>() const { return bytes(); }

 private:
  DownloadMemory memory_;
  size_t size_ = 0;
};

}  // namespace skelvane::update
