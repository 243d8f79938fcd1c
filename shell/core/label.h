// The labels that name windows and web views.
#pragma once

#include <string_view>

namespace skelvane::shell {

// Window and web-view labels: Unicode letters and digits, "-", "/", ":", "_".
bool is_valid_label(std::string_view label);

inline constexpr std::string_view kInvalidLabelError =
    "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace skelvane::shell
