#include "shell/core/label.h"

#include <algorithm>
#include <iterator>

#include "platform/common/ascii.h"
#include "platform/common/utf.h"

namespace skelvane::shell {
namespace {

// Letters and digits beyond ASCII: the same Unicode table the event names use.
struct Range {
  char32_t first, last;
};
constexpr Range kAlnumRanges[] = {
#include "bridge/core/alnum_ranges.inc"
};

bool is_unicode_alnum(char32_t cp) {
  auto it = std::upper_bound(std::begin(kAlnumRanges), std::end(kAlnumRanges), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kAlnumRanges) && cp <= std::prev(it)->last;
}

}  // namespace

bool is_valid_label(std::string_view label) {
  size_t i = 0;
  while (i < label.size()) {
    auto cp = decode_utf8(label, i);
    if (!cp) return false;
    char32_t c = *cp;
    if (c < 0x80) {
      bool ok = is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    } else if (!is_unicode_alnum(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace skelvane::shell
