/*
 * Aligned blocks come from _aligned_malloc, with a zero size asking for one byte, and are released
 * by _aligned_free.
 */
#include <malloc.h>

#include "src/app/aligned_memory.h"

namespace skelvane::app {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  return _aligned_malloc(size == 0 ? 1 : size, alignment);
}

void release_aligned(void* p) noexcept { _aligned_free(p); }

}  // namespace skelvane::app
