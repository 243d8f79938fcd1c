#include "shell/core/label.h"

#include <cstdint>
#include <algorithm>
#include <iterator>
#include <optional>

namespace skelvane::shell {
namespace {

// Decodes one UTF-8 sequence at i; none for a malformed one.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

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
    auto cp = next_code_point(label, i);
    if (!cp) return false;
    char32_t c = *cp;
    if (c < 0x80) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                c == ':' || c == '_';
      if (!ok) return false;
    } else if (!is_unicode_alnum(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace skelvane::shell
