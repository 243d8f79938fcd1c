#include <cstdlib>

#include "src/app/aligned_memory.h"

namespace skelvane::app {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = size == 0 ? alignment : (size + alignment - 1) / alignment * alignment;
  if (rounded < size) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

void release_aligned(void* p) noexcept { std::free(p); }

}  // namespace skelvane::app
