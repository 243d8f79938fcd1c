// The system's UTS #46 conversions the domain rules hand non-ASCII domains
// to, one file per build: ICU (idna_posix.cpp) or the Win32 IDN functions
// (idna_windows.cpp); and the label helpers both sides share.
#pragma once

#include <string>
#include <string_view>

namespace skelvane::url::detail {

// Whether a label starts with "xn--" in either case.
bool starts_with_xn(std::string_view label);
// A Punycode label ("xn--" and more) that can decode to non-ASCII text.
bool punycode_label_shape_ok(std::string_view label);

// Calls f with each label of the domain, empty ones included.
template <class F>
void for_each_label(std::string_view domain, F&& f) {
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) {
      f(domain.substr(start));
      return;
    }
    f(domain.substr(start, dot - start));
    start = dot + 1;
  }
}

// The domain (UTF-8, remapped already) in ASCII appended to `out`; false
// when the system refuses it. `strict`: the STD3 rules too.
bool platform_to_ascii(std::string_view domain, bool strict, std::string& out);
// The domain in Unicode; the domain as given when the system cannot convert it.
std::string platform_to_unicode(std::string_view domain);

}  // namespace skelvane::url::detail
