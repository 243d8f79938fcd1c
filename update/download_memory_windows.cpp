#include <windows.h>

#include "update/download_memory.h"

namespace skelvane::update {
namespace {

// VirtualAlloc reserves in steps of the allocation granularity (64 KiB) and
// commits whole pages.
size_t round_up(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

}  // namespace

DownloadMemory::~DownloadMemory() { release(); }

void DownloadMemory::release() noexcept {
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  base_ = nullptr;
  capacity_ = reserved_ = 0;
}

// Address space for the whole bound at the first growth, costing no commit
// charge; pages are committed only as the room grows, and a commit the
// system cannot give fails here instead of at the first touch.
bool DownloadMemory::grow(size_t bytes) noexcept {
  if (bytes <= capacity_) return true;
  if (bytes > bound_) return false;
  if (!base_) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t size = round_up(bound_, info.dwAllocationGranularity);
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
    if (!p) return false;
    base_ = static_cast<uint8_t*>(p);
    reserved_ = size;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  size_t size = round_up(bytes, info.dwPageSize);
  if (size > reserved_) size = reserved_;
  if (!VirtualAlloc(base_ + capacity_, size - capacity_, MEM_COMMIT, PAGE_READWRITE)) return false;
  capacity_ = size;
  return true;
}

}  // namespace skelvane::update
