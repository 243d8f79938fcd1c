// libFuzzer program for the URL parser (SKELVANE_FUZZ builds: url_fuzzer).
// The first byte picks a base URL; the rest is the input.
// Besides crashes it stops on broken invariants: those of each parsed URL
// (Url::validate), a relative form that does not resolve back to the
// target, and percent-decoding that gives ill-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

using namespace skelvane::url;

void check(bool ok) {
  if (!ok) std::abort();
}

// Written apart from the parser's own check, by code point ranges.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void check_url(const Url& u) {
  check(u.validate());
  (void)u.origin();
  (void)u.path_segments();
}

const Url& fixed_base(int which) {
  static const Url bases[] = {parse("https://user:pw@play.skelvane.gg:8443/hub/deck/list?x=1#y").value(),
                              parse("file:///C:/dir/file.txt").value(), parse("foo://h/a/b").value(),
                              parse("about:blank").value()};
  return bases[which & 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Url& base = fixed_base(data[0]);

  const auto alone = parse(input);
  if (alone.ok()) check_url(*alone);
  const auto relative = parse(input, &base);
  if (relative.ok()) {
    check_url(*relative);
    if (auto rel = make_relative_url(base, *relative)) {
      const auto back = parse(*rel, &base);
      check(back.ok());
      if (base.username() == relative->username() && base.password() == relative->password())
        check(back->href() == relative->href());
    }
  }
  // A URL with a scheme other than the base's ignores the base.
  if (alone.ok() && alone->scheme() != base.scheme()) check(relative.ok() && relative->href() == alone->href());

  const std::string decoded = percent_decode_lossy(input);
  check(valid_utf8(decoded));
  (void)percent_encode(input, static_cast<EncodeSet>(data[0] % 8));
  (void)parse_host(input, (data[0] & 0x10) != 0);
  (void)domain_to_ascii(input, (data[0] & 0x20) != 0);
  (void)domain_to_unicode(input);
  return 0;
}
