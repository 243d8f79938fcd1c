/*
 * Formats a system error as the error code's own message followed by its decimal value.
 */
#include "platform/common/system_error.h"

namespace skelvane {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

}  // namespace skelvane
