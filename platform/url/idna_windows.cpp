/*
 * Provides the system conversions through the Win32 IdnToAscii and IdnToUnicode calls.
 * platform_to_ascii walks the domain label by label and appends dot-separated results to out.
 * Plain ASCII labels are lowered, Punycode labels must survive a decode-and-reconvert round trip
 * unchanged, and any other label goes through system_to_ascii. platform_to_unicode converts the
 * whole domain at once.
 */
#include <windows.h>

#include "platform/common/windows_text.h"
#include "platform/url/idna_system.h"
#include "platform/url/internal.h"

namespace skelvane::url::detail {
namespace {

// Makes the usual two calls, the first with a null buffer to learn the length. A result holding
// any unit at or above 0x80 is refused; the rest is lowered.
bool system_to_ascii(std::string_view label, bool strict, std::string& out) {
  const std::wstring w = widen(label);
  if (w.empty()) return false;
  const DWORD flags = strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int n = IdnToAscii(flags, w.data(), static_cast<int>(w.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring result(static_cast<size_t>(n), L'\0');
  if (IdnToAscii(flags, w.data(), static_cast<int>(w.size()), result.data(), n) <= 0) return false;
  for (wchar_t c : result) {
    if (c >= 0x80) return false;
    out.push_back(ascii_lower(static_cast<char>(c)));
  }
  return true;
}

}  // namespace

// Per label: plain ASCII labels are lower-cased, others go to the system.
// A Punycode label is decoded here and must come back unchanged from the
// system's conversion of its decoded form.
bool platform_to_ascii(std::string_view domain, bool strict, std::string& out) {
  bool ok = true;
  bool first = true;
  // After a failing label the rest are skipped, but text already appended stays in out, and
  // to_ascii cuts it back. Empty labels pass as plain ASCII.
  for_each_label(domain, [&](std::string_view label) {
    if (!ok) return;
    if (!first) out.push_back('.');
    first = false;
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) out.push_back(ascii_lower(c));
      return;
    }
    // "XN--" is lowered first, so the result can equal the lower-cased output of system_to_ascii.
    if (is_ascii(label)) {
      const std::string lower = ascii_lower(label);
      std::string decoded;
      std::string again;
      if (!punycode_label_shape_ok(lower) || !punycode_decode(std::string_view(lower).substr(4), decoded) ||
          !system_to_ascii(decoded, strict, again) || again != lower) {
        ok = false;
        return;
      }
      out.append(lower);
      return;
    }
    if (!system_to_ascii(label, strict, out)) ok = false;
  });
  return ok;
}

std::string platform_to_unicode(std::string_view domain) {
  const std::wstring w = widen(domain);
  if (w.empty()) return std::string(domain);
  const int n = IdnToUnicode(0, w.data(), static_cast<int>(w.size()), nullptr, 0);
  if (n <= 0) return std::string(domain);
  std::wstring result(static_cast<size_t>(n), L'\0');
  if (IdnToUnicode(0, w.data(), static_cast<int>(w.size()), result.data(), n) <= 0) return std::string(domain);
  return narrow(result);
}

}  // namespace skelvane::url::detail
