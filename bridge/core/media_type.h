// Media types, as the "ipc" transport reads them from a request and a posted
// message's options (tokens and header values: platform/http/http_text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skelvane::bridge {

// The media-type reading of a Content-Type value: "type/subtype" in lower
// case with the parameters kept, "*/*", or none when it does not parse.
std::optional<std::string> parse_media_type(std::string_view value);

}  // namespace skelvane::bridge
