#include "shell/links/exe_path.h"

#include <array>

#include "platform/common/utf.h"

namespace skelvane::shell {
namespace {

constexpr std::u16string_view kPrefix = u"\\\\?\\";
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxComponent = 255;

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool is_reserved_stem(std::u16string_view component) {
  // The stem runs up to the last dot, or is the whole component when there is no dot, and trailing
  // spaces and dots are removed; e.g. "con .txt" gives "con ", then "CON", which is reserved.
  std::u16string_view stem = component.substr(0, component.rfind(u'.'));
  while (!stem.empty() && (stem.back() == u' ' || stem.back() == u'.')) stem.remove_suffix(1);
  std::u16string up;
  for (char16_t c : stem) up += upper(c);
  static constexpr std::array<std::u16string_view, 4> plain = {u"AUX", u"NUL", u"PRN", u"CON"};
  for (auto r : plain)
    if (up == r) return true;
  // Only COM1 to COM9 and LPT1 to LPT9 are caught, so COM0 or COM10 pass.
  if (up.size() == 4 && (up.starts_with(u"COM") || up.starts_with(u"LPT")) && up[3] >= u'1' && up[3] <= u'9')
    return true;
  return false;
}

bool valid_component(std::u16string_view c) {
  if (c.empty() || c.size() > kMaxComponent) return false;
  for (size_t i = 0; i < c.size(); ++i) {
    char16_t ch = c[i];
    if (ch < 0x20) return false;
    if (std::u16string_view(u"\"*/:<>?\\|").find(ch) != std::u16string_view::npos) return false;
    // A high surrogate must be followed by a low one, which is skipped with it; a lone low
    // surrogate is rejected.
    if (ch >= 0xD800 && ch <= 0xDBFF) {
      if (i + 1 >= c.size() || c[i + 1] < 0xDC00 || c[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
      return false;
    }
  }
  // A name ending in a space or a dot is rejected.
  if (c.back() == u' ' || c.back() == u'.') return false;
  return !is_reserved_stem(c);
}

// "C:\a\b.exe": a drive letter, a colon, then valid components.
bool is_safe_drive_path(std::u16string_view p) {
  if (p.size() < 3 || !((upper(p[0]) >= u'A' && upper(p[0]) <= u'Z') && p[1] == u':' && p[2] == u'\\')) return false;
  std::u16string_view rest = p.substr(3);
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    if (!valid_component(rest.substr(0, cut))) return false;
    // A trailing backslash leaves an empty last component, which valid_component rejects.
    if (cut == std::u16string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return true;
}

}  // namespace

std::string exe_path_text(std::u16string_view extended_path) {
  // kMaxPath limits the whole text, prefix included, so the remaining path has at most 256 units.
  if (extended_path.starts_with(kPrefix) && extended_path.size() <= kMaxPath &&
      is_safe_drive_path(extended_path.substr(kPrefix.size())))
    extended_path.remove_prefix(kPrefix.size());
  return utf16_to_utf8(extended_path);
}

std::string scheme_open_command(std::string_view exe_path_text) {
  // Both the program and %1 are quoted, so spaces in either keep them as single arguments.
  return "\"" + std::string(exe_path_text) + "\" \"%1\"";
}

}  // namespace skelvane::shell
