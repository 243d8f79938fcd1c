// HTTP tokens, header values and media types, as the "ipc" transport reads
// them from a request and a posted message's options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skelvane::bridge {

// A non-empty run of token characters (letters, digits, "!#$%&'*+-.^_`|~").
bool is_token(std::string_view s);
// No control characters but the tab.
bool is_header_value(std::string_view s);

// The media-type reading of a Content-Type value: "type/subtype" in lower
// case with the parameters kept, "*/*", or none when it does not parse.
std::optional<std::string> parse_media_type(std::string_view value);

}  // namespace skelvane::bridge
