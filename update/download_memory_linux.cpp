#include <sys/mman.h>
#include <unistd.h>

#include "update/download_memory.h"

namespace skelvane::update {
namespace {

size_t pages_for(size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

DownloadMemory::~DownloadMemory() { release(); }

void DownloadMemory::release() noexcept {
  if (base_) munmap(base_, reserved_);
  base_ = nullptr;
  capacity_ = reserved_ = 0;
}

// A mapping of just the size asked for; a larger one takes the pages along
// (mremap moves page tables, not bytes), so the old and the new room are
// never held together.
bool DownloadMemory::grow(size_t bytes) noexcept {
  if (bytes <= capacity_) return true;
  if (bytes > bound_) return false;
  const size_t size = pages_for(bytes);
  void* p = base_ ? mremap(base_, reserved_, size, MREMAP_MAYMOVE)
                  : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  base_ = static_cast<uint8_t*>(p);
  capacity_ = reserved_ = size;
  return true;
}

}  // namespace skelvane::update
