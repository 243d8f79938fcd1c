/*
 * Writes to file descriptor 2 in a loop, retrying interrupted writes and stopping on any other
 * failure.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/common/standard_error.h"

namespace skelvane {

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

}  // namespace skelvane
