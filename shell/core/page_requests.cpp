#include "shell/core/page_requests.h"

#include <algorithm>

namespace skelvane::shell {

std::vector<uint8_t> read_bounded_body(const BodyReader& read, size_t bound) {
  std::vector<uint8_t> out;
  if (!read) return out;
  uint8_t buffer[65536];
  while (out.size() <= bound) {
    const size_t want = std::min(sizeof buffer, bound + 1 - out.size());
    const size_t n = std::min(read(buffer, want), want);
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace skelvane::shell
