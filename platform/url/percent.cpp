// Percent-encode sets and percent-decoding.
#include <array>

#include "platform/url/internal.h"
#include "platform/common/utf.h"

namespace skelvane::url {
namespace detail {
namespace {

constexpr uint8_t bit(EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }

// One byte per input byte, one bit per set; each set includes the ones it
// is built on.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::initializer_list<EncodeSet> sets) {
    for (char ch : chars)
      for (EncodeSet s : sets) t[static_cast<unsigned char>(ch)] |= bit(s);
  };
  const auto all = {EncodeSet::C0Control, EncodeSet::Fragment,   EncodeSet::Query,
                    EncodeSet::SpecialQuery, EncodeSet::Path,     EncodeSet::Userinfo,
                    EncodeSet::Component, EncodeSet::FormUrlencoded};
  for (unsigned c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E)
      for (EncodeSet s : all) t[c] |= bit(s);
  add(" \"<>`", {EncodeSet::Fragment});
  add(" \"#<>", {EncodeSet::Query, EncodeSet::SpecialQuery, EncodeSet::Path, EncodeSet::Userinfo,
                 EncodeSet::Component, EncodeSet::FormUrlencoded});
  add("'", {EncodeSet::SpecialQuery});
  add("?^`{}", {EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded});
  add("/:;=@[\\]|", {EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded});
  add("$%&+,", {EncodeSet::Component, EncodeSet::FormUrlencoded});
  add("!'()~", {EncodeSet::FormUrlencoded});
  return t;
}

constexpr std::array<uint8_t, 256> kTable = make_table();

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) { return (kTable[c] & bit(set)) != 0; }

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  const uint8_t b = bit(set);
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if ((kTable[c] & b) == 0) continue;
    out.append(in.data() + run, i - run);
    append_encoded_byte(out, c, set);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

size_t utf8_sequence_length(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  if (n == 0) return 0;
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    const unsigned c1 = p[1];
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
    if (!cont(1)) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    const unsigned c1 = p[1];
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if (!cont(1)) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view in) { skelvane::append_utf8_lossy(out, in); }

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        detail::is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(detail::hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      detail::hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view input) {
  const std::string bytes = percent_decode(input);
  if (detail::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  detail::append_utf8_lossy(out, bytes);
  return out;
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string text;
  if (!detail::is_valid_utf8(input)) {
    detail::append_utf8_lossy(text, input);
    input = text;
  }
  std::string out;
  out.reserve(input.size());
  if (set != EncodeSet::FormUrlencoded) {
    detail::append_encoded(out, input, set);
    return out;
  }
  for (char ch : input) {
    if (ch == ' ') out.push_back('+');
    else detail::append_encoded_byte(out, static_cast<unsigned char>(ch), set);
  }
  return out;
}

}  // namespace skelvane::url
