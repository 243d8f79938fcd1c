// Shared pieces of the URL parser that are not part of its public face.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/ascii.h"
#include "platform/common/utf.h"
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(escape, 3);
}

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

}  // namespace skelvane::url::detail
