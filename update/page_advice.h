// Advice to the system about the pages of a download buffer, where it takes
// any (page_advice_linux.cpp); elsewhere none is given (page_advice_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace skelvane::update {

// The page size the advice is given in.
inline constexpr size_t kLargePage = size_t(2) << 20;

// Asks for large pages for the whole buffer.
void advise_large_pages(const uint8_t* base, size_t capacity);
// Maps the pages of [from, to) without writing to them (the writer may be
// writing there at the same time).
void make_ready(const uint8_t* from, const uint8_t* to);

}  // namespace skelvane::update
