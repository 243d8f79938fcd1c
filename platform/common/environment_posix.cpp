/*
 * Reads a variable from the POSIX environment as UTF-8, turning unset, empty and invalid-UTF-8
 * values into none.
 */
#include "platform/common/environment.h"

#include <cstdlib>
#include <string>

#include "platform/common/utf.h"

namespace skelvane {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace skelvane
