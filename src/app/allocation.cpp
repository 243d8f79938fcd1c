// The process's allocation functions: memory that runs out is a fatal stop
// naming the size asked for, never an exception that some handler could take
// and go on with half-built state. The forms that promise no exception still
// give null.
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>

#include "config/fatal.h"
#include "src/app/aligned_memory.h"

namespace {

// The message is built in a 64-byte stack buffer: 21 characters of prefix, at most 20 digits and
// 13 of tail fit. A size of 4096 gives "memory allocation of 4096 bytes failed".
[[noreturn]] void out_of_memory(std::size_t size) {
  // Formed without allocating: there is no memory to be had.
  char text[64] = "memory allocation of ";
  char* at = text + std::string_view(text).size();
  at = std::to_chars(at, text + sizeof text, size).ptr;
  constexpr std::string_view tail = " bytes failed";
  for (char c : tail) *at++ = c;
  skelvane::config::fatal_stop(std::string_view(text, std::size_t(at - text)));
}

// A zero size becomes one byte, so that new of zero bytes still gets its own non-null block.
void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

// These forms never throw: a failed allocation stops the process through out_of_memory.
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  out_of_memory(size);
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  out_of_memory(size);
}
// The nothrow forms return null on failure instead of stopping.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Aligned forms go to allocate_aligned, and their blocks must go back through release_aligned,
// never through free.
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = skelvane::app::allocate_aligned(size, static_cast<std::size_t>(alignment))) return p;
  out_of_memory(size);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = skelvane::app::allocate_aligned(size, static_cast<std::size_t>(alignment))) return p;
  out_of_memory(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return skelvane::app::allocate_aligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return skelvane::app::allocate_aligned(size, static_cast<std::size_t>(alignment));
}

// Unaligned blocks came from malloc, so free releases them, and the size and nothrow variants do
// the same.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Aligned deletes use release_aligned, which matches each platform's way of allocating aligned
// blocks.
void operator delete(void* p, std::align_val_t) noexcept { skelvane::app::release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { skelvane::app::release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { skelvane::app::release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { skelvane::app::release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { skelvane::app::release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { skelvane::app::release_aligned(p); }
