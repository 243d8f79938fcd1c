// The one rule for the names pages give windows, web views and events.
#pragma once

#include <string_view>

namespace skelvane {

// Letters and digits by Unicode (the Alphabetic property, and the Nd, Nl and
// No categories), ASCII included.
bool is_unicode_alnum(char32_t c);

// Every character a Unicode letter or digit or one of "-", "/", ":" and "_",
// in well-formed UTF-8; the empty name passes.
bool is_valid_name(std::string_view name);

}  // namespace skelvane
