// The HTTP text rules every layer reads and writes by: tokens, header
// values, optional white space, header lines and reason phrases.
#pragma once

#include <optional>
#include <string_view>

namespace skelvane::http {

// A non-empty run of token characters (letters, digits, "!#$%&'*+-.^_`|~").
bool is_token(std::string_view s);
// No control characters but the tab.
bool is_header_value(std::string_view s);
// Without the spaces and tabs at either end.
std::string_view trim_ows(std::string_view s);

// One header line of a response, its line end optional: the name before the
// first colon (never empty) and the value without white space at either end.
// None for a line without a colon or with nothing before it.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};
std::optional<HeaderLine> split_header_line(std::string_view line);

// The standard reason phrase of a status; empty for a status without one.
std::string_view reason_phrase(int status);

}  // namespace skelvane::http
