// The one writer of the standard error stream: straight to its handle, no
// buffer and no line-end translation, and no allocation, so the fatal stop
// may use it too. One file per platform (standard_error_posix.cpp,
// standard_error_windows.cpp).
#pragma once

#include <string_view>

namespace skelvane {

// Writes all of `text`, when the process has a standard error stream.
void write_standard_error(std::string_view text);

}  // namespace skelvane
