// Shared pieces of the URL parser that are not part of its public face.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace skelvane::url::detail {

// True when byte `c` must be percent-encoded in `set` (bytes >= 0x80 always).
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `in` percent-encoded by `set`, byte by byte (input is UTF-8).
void append_encoded(std::string& out, std::string_view in, EncodeSet set);
inline void append_encoded_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  const char escape[3] = {'%', hex[c >> 4], hex[c & 15]};
  out.append(escape, 3);
}

// Length of the valid UTF-8 sequence at the front of `s`, 0 when invalid.
size_t utf8_sequence_length(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Appends `in`, each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view in);

// Failures inside the parser carry fixed texts; only the outcome handed to
// a caller becomes an Error.
using Failure = const char*;  // nullptr: none

// Host parser that also reports what kind of host it found; the result is
// appended to `out`.
struct HostResult {
  HostKind kind = HostKind::None;
  Failure failure = nullptr;
};
HostResult parse_host_into(std::string_view input, bool is_opaque, std::string& out);

// Domain to ASCII (non-strict) appended to `out`; input is UTF-8.
Failure domain_to_ascii_into(std::string_view domain, std::string& out);

// Fails when an ASCII domain holds a forbidden domain code point.
Failure check_domain_code_points(std::string_view ascii);
bool is_forbidden_domain_byte(unsigned char c);

// Decodes one Punycode label (without "xn--") to UTF-8. False on failure.
bool punycode_decode(std::string_view label, std::string& out);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace skelvane::url::detail
