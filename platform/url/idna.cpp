// Domain to ASCII. An ASCII domain is only lower-cased (Punycode labels in
// it are kept as they are, valid or not), so ASCII hosts behave the same on
// both builds; a domain with any other code point goes to the system's
// UTS #46 support (ICU on Linux, the Win32 IDN functions on Windows).
#include <vector>

#include "platform/url/idna_system.h"
#include "platform/url/internal.h"

namespace skelvane::url {
namespace detail {

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// A Punycode label must decode to something that is not empty and not all
// ASCII. Every delta decodes to a code point of 0x80 or more, so the label
// holds such a code point exactly when something follows its last '-'.
bool punycode_label_shape_ok(std::string_view label) {
  const std::string_view rest = label.substr(4);
  return !rest.empty() && rest.back() != '-';
}

namespace {

bool has_xn_label(std::string_view domain) {
  bool found = false;
  for_each_label(domain, [&](std::string_view l) { found = found || starts_with_xn(l); });
  return found;
}

constexpr Failure kInvalidDomain = "invalid URL: invalid domain";

// The system's IDNA tables can be older than the current mapping table.
// These are the entries that changed since: code points that are now mapped
// (0 = now ignored). They are applied before the system sees the domain.
struct Remap {
  uint32_t first, last, to;  // `to` is for `first`; a range maps by offset
};
constexpr Remap kRemaps[] = {
    {0x04C0, 0x04C0, 0x04CF},    {0x10A0, 0x10C5, 0x2D00},   {0x10C7, 0x10C7, 0x2D27},   {0x10CD, 0x10CD, 0x2D2D},
    {0x115F, 0x1160, 0},         {0x17B4, 0x17B5, 0},        {0x180E, 0x180E, 0},        {0x1E9E, 0x1E9E, 0x00DF},
    {0x206A, 0x206F, 0},         {0x2132, 0x2132, 0x214E},   {0x2183, 0x2183, 0x2184},   {0x3164, 0x3164, 0},
    {0xFFA0, 0xFFA0, 0},         {0x1D173, 0x1D17A, 0},      {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB}, {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

// Code points the system is shown a stand-in for; the result is then rebuilt
// with the real ones. Ideographs newer than the system's tables (valid in
// the current table), and the letters ß and ς, which a system with the
// transitional rules turns into ss and σ: another host.
bool is_hidden(uint32_t cp) { return (cp >= 0x323B0 && cp <= 0x3347F) || cp == 0x00DF || cp == 0x03C2; }
constexpr uint32_t kStandIn = 0x20000;

// The joiners, which the transitional rules delete.
bool is_joiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

// Input is valid UTF-8. Returns false when the domain cannot be handed on.
bool apply_remaps(std::string_view in, std::string& out, std::vector<uint32_t>& hidden, size_t& joiners) {
  out.reserve(in.size());
  bool has_stand_in = false;
  for (char32_t cp : utf8_to_utf32_lossy(in)) {
    const Remap* hit = nullptr;
    for (const Remap& r : kRemaps)
      if (cp >= r.first && cp <= r.last) hit = &r;
    if (hit != nullptr) {
      if (hit->to == 0) continue;
      cp = hit->to + (cp - hit->first);
    }
    if (is_hidden(cp)) {
      hidden.push_back(cp);
      cp = kStandIn;
    } else if (cp == kStandIn) {
      has_stand_in = true;
    }
    if (is_joiner(cp)) ++joiners;
    append_utf8(out, cp);
  }
  return !(has_stand_in && !hidden.empty());
}

// Punycode's parameters and bias adaptation, shared by encoding and decoding.
constexpr uint32_t kPunyBase = 36, kPunyTMin = 1, kPunyTMax = 26, kPunySkew = 38, kPunyDamp = 700;

uint32_t adapt(uint32_t delta, uint32_t numpoints, bool first) {
  delta = first ? delta / kPunyDamp : delta / 2;
  delta += delta / numpoints;
  uint32_t k = 0;
  while (delta > ((kPunyBase - kPunyTMin) * kPunyTMax) / 2) {
    delta /= kPunyBase - kPunyTMin;
    k += kPunyBase;
  }
  return k + (kPunyBase - kPunyTMin + 1) * delta / (delta + kPunySkew);
}

bool punycode_encode(const std::vector<uint32_t>& input, std::string& out) {
  constexpr uint32_t base = kPunyBase, tmin = kPunyTMin, tmax = kPunyTMax;
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  uint32_t b = 0;
  for (uint32_t c : input)
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++b;
    }
  if (b > 0) out.push_back('-');
  uint32_t n = 128, delta = 0, bias = 72, h = b;
  const auto len = static_cast<uint32_t>(input.size());
  while (h < len) {
    uint32_t m = UINT32_MAX;
    for (uint32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (UINT32_MAX - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (uint32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = base;; k += base) {
        const uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return true;
}

// Checks of the strict form that the ASCII fast path must make itself:
// letters, digits and hyphens only, hyphen rules, DNS lengths.
bool strict_ascii_ok(std::string_view ascii) {
  if (ascii.empty()) return false;
  std::string_view d = ascii;
  if (d.back() == '.') d.remove_suffix(1);
  if (d.size() > 253) return false;
  bool ok = true;
  for_each_label(d, [&](std::string_view l) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') ok = false;
    if (l.size() >= 4 && l[2] == '-' && l[3] == '-' && !starts_with_xn(l)) ok = false;
    for (char c : l)
      if (!(is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) || c == '-'))
        ok = false;
  });
  return ok;
}

// The system's conversion after the table corrections above; newer
// ideographs are put back and their labels encoded here.
bool to_ascii_remapped(std::string_view domain, bool strict, std::string& out) {
  std::string mapped;
  std::vector<uint32_t> hidden;
  size_t joiners = 0;
  if (!apply_remaps(domain, mapped, hidden, joiners)) return false;
  const size_t start = out.size();
  if (!platform_to_ascii(mapped, strict, out)) return false;
  // A system that deleted a joiner named another host: refused.
  if (joiners > 0) {
    size_t kept = 0;
    for (char32_t cp : utf8_to_utf32_lossy(platform_to_unicode(std::string_view(out).substr(start))))
      if (is_joiner(cp)) ++kept;
    if (kept != joiners) return false;
  }
  if (hidden.empty()) return true;
  // Decoded from the system's ASCII form, which is mapped (lower case and
  // the rest); the system's decoding of the input itself need not map it.
  const std::string ascii = out.substr(start);
  out.resize(start);
  std::u32string cps = utf8_to_utf32_lossy(platform_to_unicode(ascii));
  size_t next = 0;
  for (char32_t& cp : cps)
    if (cp == kStandIn) {
      if (next == hidden.size()) return false;
      cp = hidden[next++];
    }
  if (next != hidden.size()) return false;
  std::vector<uint32_t> label;
  auto flush = [&] {
    bool ascii = true;
    for (uint32_t c : label) ascii = ascii && c < 0x80;
    if (ascii) {
      for (uint32_t c : label) out.push_back(ascii_lower(static_cast<char>(c)));
    } else {
      out.append("xn--");
      if (!punycode_encode(label, out)) return false;
    }
    label.clear();
    return true;
  };
  for (char32_t cp : cps) {
    if (cp == '.') {
      if (!flush()) return false;
      out.push_back('.');
    } else {
      label.push_back(cp);
    }
  }
  return flush();
}

Failure to_ascii(std::string_view domain, bool strict, std::string& out) {
  const size_t start = out.size();
  bool labels_ok = true;
  // The strict form still checks Punycode labels of ASCII domains.
  if (is_ascii(domain) && !(strict && has_xn_label(domain))) {
    out.resize(start + domain.size());
    for (size_t i = 0; i < domain.size(); ++i) out[start + i] = ascii_lower(domain[i]);
  } else if (!to_ascii_remapped(domain, strict, out)) {
    out.resize(start);
    return kInvalidDomain;
  } else {
    for_each_label(std::string_view(out).substr(start), [&](std::string_view l) {
      if (starts_with_xn(l) && !punycode_label_shape_ok(l)) labels_ok = false;
    });
  }
  const std::string_view ascii = std::string_view(out).substr(start);
  if (!labels_ok || ascii.empty() || (strict && !strict_ascii_ok(ascii))) {
    out.resize(start);
    return kInvalidDomain;
  }
  if (!strict) {
    if (Failure f = check_domain_code_points(ascii)) {
      out.resize(start);
      return f;
    }
  }
  return nullptr;
}

}  // namespace

Failure domain_to_ascii_into(std::string_view domain, std::string& out) { return to_ascii(domain, false, out); }

bool punycode_decode(std::string_view input, std::string& out) {
  constexpr uint32_t base = kPunyBase, tmin = kPunyTMin, tmax = kPunyTMax;
  constexpr uint32_t kMax = 0x7FFFFFFF;
  // Decoding inserts into the middle, so cap the work on absurd labels.
  if (input.size() > 4096) return false;
  std::vector<uint32_t> cps;
  const size_t delim = input.rfind('-');
  size_t in = 0;
  if (delim != std::string_view::npos) {
    for (size_t k = 0; k < delim; ++k) {
      const auto c = static_cast<unsigned char>(input[k]);
      if (c >= 0x80) return false;
      cps.push_back(c);
    }
    in = delim + 1;
  }
  uint32_t n = 128, i = 0, bias = 72;
  while (in < input.size()) {
    const uint32_t oldi = i;
    uint32_t w = 1;
    for (uint32_t k = base;; k += base) {
      if (in >= input.size()) return false;
      const auto c = static_cast<unsigned char>(input[in++]);
      uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = c - '0' + 26;
      else if (is_ascii_alpha(c))
        digit = static_cast<uint32_t>((c | 0x20) - 'a');
      else
        return false;
      if (digit > (kMax - i) / w) return false;
      i += digit * w;
      const uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      if (w > kMax / (base - t)) return false;
      w *= base - t;
    }
    const auto count = static_cast<uint32_t>(cps.size() + 1);
    bias = adapt(i - oldi, count, oldi == 0);
    if (i / count > kMax - n) return false;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    cps.insert(cps.begin() + i, n);
    ++i;
  }
  for (uint32_t cp : cps) append_utf8(out, cp);
  return true;
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string text;
  if (!is_valid_utf8(domain)) {
    append_utf8_lossy(text, domain);
    domain = text;
  }
  std::string out;
  if (detail::Failure f = detail::to_ascii(domain, be_strict, out)) return Error{f};
  return out;
}

std::string domain_to_unicode(std::string_view domain) {
  if (is_ascii(domain) && !detail::has_xn_label(domain)) {
    return ascii_lower(domain);
  }
  return ascii_lower(detail::platform_to_unicode(domain));
}

}  // namespace skelvane::url
