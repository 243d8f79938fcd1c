#include "update/page_advice.h"

namespace skelvane::update {

// The system pages the buffer in as it is written.
void advise_large_pages(const uint8_t*, size_t) {}
void make_ready(const uint8_t*, const uint8_t*) {}

}  // namespace skelvane::update
