// The operating system's error texts, in the one form the client shows them:
// the system's message, then " (os error N)" with the code in decimal.
#pragma once

#include <string>
#include <system_error>

namespace skelvane {

// For a code of the system's category (errno here, GetLastError's codes on
// Windows) the system's own message; for other categories the category's.
std::string os_error_text(const std::error_code& ec);
// The same for a code of the system's category.
std::string os_error_text(int code);

}  // namespace skelvane
