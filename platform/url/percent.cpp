// Percent-encode sets and percent-decoding.
#include <array>

#include "platform/url/internal.h"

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
  const auto all = {EncodeSet::C0Control, EncodeSet::Fragment, EncodeSet::Query,     EncodeSet::SpecialQuery,
                    EncodeSet::Path,      EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded};
  for (unsigned c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E)
      for (EncodeSet s : all) t[c] |= bit(s);
  add(" \"<>`", {EncodeSet::Fragment});
  add(" \"#<>", {EncodeSet::Query, EncodeSet::SpecialQuery, EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component,
                 EncodeSet::FormUrlencoded});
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

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view input) {
  const std::string bytes = percent_decode(input);
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  append_utf8_lossy(out, bytes);
  return out;
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string text;
  if (!is_valid_utf8(input)) {
    append_utf8_lossy(text, input);
    input = text;
  }
  std::string out;
  out.reserve(input.size());
  if (set != EncodeSet::FormUrlencoded) {
    detail::append_encoded(out, input, set);
    return out;
  }
  for (char ch : input) {
    if (ch == ' ')
      out.push_back('+');
    else
      detail::append_encoded_byte(out, static_cast<unsigned char>(ch), set);
  }
  return out;
}

}  // namespace skelvane::url
