/*
 * Rounds buffer ranges to kLargePage boundaries for madvise. Large pages are asked for only over
 * whole pages inside the buffer, while readying rounds outward to cover every page the range
 * touches.
 */
#include <sys/mman.h>

#include "update/page_advice.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace skelvane::update {
namespace {

// Example: 0x300000 rounds up to 0x400000 and down to 0x200000. The masks need kLargePage to be a
// power of two.
uintptr_t page_up(uintptr_t p) { return (p + kLargePage - 1) & ~uintptr_t(kLargePage - 1); }
uintptr_t page_down(uintptr_t p) { return p & ~uintptr_t(kLargePage - 1); }

}  // namespace

void advise_large_pages(const uint8_t* base, size_t capacity) {
  const uintptr_t begin = page_up(reinterpret_cast<uintptr_t>(base));
  const uintptr_t end = page_down(reinterpret_cast<uintptr_t>(base) + capacity);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void make_ready(const uint8_t* from, const uint8_t* to) {
  const uintptr_t begin = page_down(reinterpret_cast<uintptr_t>(from));
  const uintptr_t end = page_up(reinterpret_cast<uintptr_t>(to));
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace skelvane::update
