/*
 * Checks the names pages give by decoding UTF-8 and testing each code point against a range table
 * of Unicode letters and digits.
 */
#include "platform/common/name_rule.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/common/ascii.h"
#include "platform/common/utf.h"

namespace skelvane {
namespace {

struct Range {
  char32_t first, last;
};
constexpr Range kAlnumRanges[] = {
#include "platform/common/alnum_ranges.inc"
};

}  // namespace

bool is_unicode_alnum(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<unsigned char>(c));
  // upper_bound needs the table in ascending order of first; it finds the first range starting
  // after c, so only the range just before it can hold c.
  auto it = std::upper_bound(std::begin(kAlnumRanges), std::end(kAlnumRanges), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kAlnumRanges) && c <= std::prev(it)->last;
}

bool is_valid_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    // decode_utf8 advances i past each character, and an ill-formed sequence rejects the whole
    // name.
    const std::optional<char32_t> c = decode_utf8(name, i);
    if (!c) return false;
    if (*c != '-' && *c != '/' && *c != ':' && *c != '_' && !is_unicode_alnum(*c)) return false;
  }
  return true;
}

}  // namespace skelvane
