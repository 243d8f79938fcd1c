// Aligned blocks for the process's allocation functions, by the platform's
// own calls (aligned_memory_posix.cpp, aligned_memory_windows.cpp): each
// platform releases them its own way.
#pragma once

#include <cstddef>

namespace skelvane::app {

// Null when there is no memory; a size of zero gives a block all the same.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;
void release_aligned(void* p) noexcept;

}  // namespace skelvane::app
