// What the opener and the process service need of the operating system; one
// implementation per platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::shell {

// Opens the URL with the user's default handler, or with the named program.
// The URL is handed over as one argument, never through a shell.
Result<void> open_with_default_handler(const std::string& url, const std::optional<std::string>& with);

// Starts the executable anew with the arguments (the program not included)
// and does not wait for it.
Result<void> start_process(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace skelvane::shell
