// Host parser: domains, IPv4 in all its forms, IPv6, opaque hosts.
#include <array>
#include <cstdio>

#include "platform/url/internal.h"

namespace skelvane::url {
namespace detail {
namespace {

// '%' is not listed here, so opaque hosts may hold escapes; domains forbid it through the table
// below.
constexpr bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Computed at compile time: the host bytes above plus every C0 control, '%' and DEL, so a domain
// byte costs one lookup.
constexpr std::array<bool, 256> make_forbidden_domain_table() {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = is_forbidden_host_byte(static_cast<unsigned char>(c)) || c < 0x20 || c == '%' || c == 0x7F;
  return t;
}
constexpr std::array<bool, 256> kForbiddenDomain = make_forbidden_domain_table();

// Parses one IPv4 part; values above 2^32 are clamped so they still fail
// later without overflow.
constexpr uint64_t kTooBig = uint64_t{1} << 33;

// A "0x" or "0X" prefix means hex, and a leading '0' with more after it means octal. So "0x1A" is
// 26, "017" is 15, a lone "0" is 0, and a bare "0x" reads as 0. A digit outside the radix fails.
bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  if (in.empty()) return false;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      d = static_cast<unsigned>(hex_value(c));
    } else if (radix == 8) {
      if (c < '0' || c > '7') return false;
      d = c - '0';
    } else {
      if (!is_ascii_digit(c)) return false;
      d = c - '0';
    }
    // Growth stops at 2^33; the last step before that stays below 2^33*16+15, so no part, however
    // long, overflows.
    if (value < kTooBig) value = value * radix + d;
  }
  // No part may reach 2^32, so parse_ipv4 rejects every clamped value.
  if (value > kTooBig) value = kTooBig;
  return true;
}

// Decides whether a host is read as IPv4. "a.0x1f" and "1.2.3." say yes, and "example.com" says
// no.
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) return false;  // the input was "."
  }
  const size_t dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

HostResult parse_ipv4(std::string_view in, std::string& out) {
  // One trailing dot is dropped. An empty part such as the middle of "1..2" fails in
  // parse_ipv4_number.
  if (!in.empty() && in.back() == '.' && in.size() > 1) in.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = in.find('.', start);
    const std::string_view part =
        in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return {HostKind::None, "invalid URL: IPv4 address has too many parts"};
    if (!parse_ipv4_number(part, numbers[count])) return {HostKind::None, "invalid URL: invalid IPv4 address"};
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Leading parts must fit a byte. With count parts, the last must stay below 2^(8*(5-count)):
  // 2^32 for one part, 256 for four.
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return {HostKind::None, "invalid URL: IPv4 address part out of range"};
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return {HostKind::None, "invalid URL: IPv4 address out of range"};
  uint64_t ipv4 = last;
  // "1.65536" gives (1<<24)+65536, written 1.1.0.0.
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = unsigned(ipv4 >> shift) & 255;
    if (part >= 100) out.push_back(static_cast<char>('0' + part / 100));
    if (part >= 10) out.push_back(static_cast<char>('0' + part / 10 % 10));
    out.push_back(static_cast<char>('0' + part % 10));
    if (shift != 0) out.push_back('.');
  }
  return {HostKind::IPv4};
}

// Fills eight 16-bit pieces; compress holds the piece index where "::" stood.
HostResult parse_ipv6(std::string_view in, std::string& out) {
  const HostResult invalid{HostKind::None, "invalid URL: invalid IPv6 address"};
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(in[i]) : 0; };
  // A leading colon must begin "::", so ":1" fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':' || n < 2) return invalid;
    p += 2;
    ++piece;
    compress = static_cast<int>(piece);
  }
  while (p < n) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress != -1) return invalid;
      ++p;
      ++piece;
      compress = static_cast<int>(piece);
      continue;
    }
    unsigned value = 0, length = 0;
    // A fifth hex digit is left unread and then fails as an unexpected byte.
    while (length < 4 && p < n && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // The digits just read begin an embedded IPv4 address, so p steps back over them. The address
    // takes two pieces, so it cannot start after piece 6.
    if (p < n && at(p) == '.') {
      if (length == 0) return invalid;
      p -= length;
      if (piece > 6) return invalid;
      unsigned seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return invalid;
        }
        if (p >= n || !is_ascii_digit(at(p))) return invalid;
        while (p < n && is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // Parts with a leading zero, such as "01", are refused, as are parts above 255.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return invalid;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        // Every second byte completes a piece.
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return invalid;
      break;
    }
    // A colon must be followed by more text, so "1:" fails.
    if (p < n && at(p) == ':') {
      ++p;
      if (p >= n) return invalid;
    } else if (p < n) {
      return invalid;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Pieces after "::" move to the end: for "1::2", [1,2] with compress 1 becomes 1 at index 0 and
  // 2 at index 7.
  if (compress != -1) {
    size_t swaps = piece - static_cast<size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    // The previous piece already wrote one colon, so [1,0,0,0,0,0,0,2] prints "[1::2]".
    if (i == best) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char text[8];
    const int len = std::snprintf(text, sizeof text, "%x", unsigned(address[static_cast<size_t>(i)]));
    out.append(text, static_cast<size_t>(len));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return {HostKind::IPv6};
}

// After the forbidden-byte check, C0 controls and bytes at or above 0x80 are percent-encoded;
// nothing is lowered.
HostResult parse_opaque_host(std::string_view in, std::string& out) {
  for (char c : in)
    if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
      return {HostKind::None, "invalid URL: forbidden code point in host"};
  append_encoded(out, in, EncodeSet::C0Control);
  return {HostKind::Opaque};
}

}  // namespace

bool is_forbidden_domain_byte(unsigned char c) { return kForbiddenDomain[c]; }

// Appends after whatever out already holds. On every failure out is left at its earlier length.
HostResult parse_host_into(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input[0] == '[') {
    // Brackets mean IPv6 whatever is_opaque says.
    if (input.back() != ']' || input.size() < 2) return {HostKind::None, "invalid URL: invalid IPv6 address"};
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (is_opaque) {
    if (input.empty()) return {HostKind::Empty};
    return parse_opaque_host(input, out);
  }
  const size_t start = out.size();
  // An ASCII domain without escapes, the usual case, is lowered and checked
  // in one pass; anything else goes the whole way below.
  bool simple = !input.empty(), forbidden = false;
  // Bytes are lowered in place as they are checked. After a break, the partial write is cut off at
  // 362.
  out.resize(start + input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || c == '%') {
      simple = false;
      break;
    }
    forbidden |= kForbiddenDomain[c];
    out[start + i] = ascii_lower(static_cast<char>(c));
  }
  // The fast path checks only forbidden bytes: "Example.COM" becomes "example.com", and "exa mple"
  // fails.
  if (simple && forbidden) {
    out.resize(start);
    return {HostKind::None, "invalid URL: forbidden code point in host"};
  }
  if (!simple) {
    out.resize(start);
    // Percent-decode, then read the bytes as UTF-8 (invalid sequences become
    // U+FFFD, which no domain may hold).
    std::string decoded_storage;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
      decoded_storage = percent_decode(input);
      if (!is_valid_utf8(decoded_storage)) {
        std::string fixed;
        append_utf8_lossy(fixed, decoded_storage);
        decoded_storage.swap(fixed);
      }
      domain = decoded_storage;
    }
    if (Failure f = domain_to_ascii_into(domain, out)) {
      out.resize(start);
      return {HostKind::None, f};
    }
  }
  const std::string_view ascii = std::string_view(out).substr(start);
  if (ends_in_a_number(ascii)) {
    const std::string copy(ascii);
    out.resize(start);
    return parse_ipv4(copy, out);
  }
  return {HostKind::Domain};
}

Failure check_domain_code_points(std::string_view ascii) {
  for (char c : ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return "invalid URL: forbidden code point in host";
  return nullptr;
}

}  // namespace detail

// Lossy repair leaves input viewing text, which must outlive the parse. An empty opaque host
// yields an empty string.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  std::string text;
  if (!is_valid_utf8(input)) {
    append_utf8_lossy(text, input);
    input = text;
  }
  if (input.empty() && !is_opaque) return Error{"invalid URL: empty host"};
  std::string out;
  if (auto r = detail::parse_host_into(input, is_opaque, out); r.failure) return Error{r.failure};
  return out;
}

}  // namespace skelvane::url
