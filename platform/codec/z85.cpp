/*
 * Converts between bytes and Z85 text. Each four bytes are read as a big-endian 32-bit number and
 * written as five base-85 digits, most significant first. Both public encoders check the length
 * and then share the unchecked encode. The decoder checks the length, each character and each
 * group's range before it emits four bytes.
 */
#include "platform/codec/z85.h"
#include "platform/codec/alphabet.h"

#include <array>
#include <stdexcept>

namespace skelvane::codec {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

constexpr auto kDecode = detail::decode_table(kAlphabet);

std::string length_error(std::size_t n) { return "Z85 input length " + std::to_string(n) + " is not a multiple of 4"; }

std::string encode(std::span<const uint8_t> data) {
  std::string out;
  // Exact size, since callers have already checked that the length is a multiple of 4.
  out.reserve(data.size() / 4 * 5);
  for (std::size_t k = 0; k < data.size(); k += 4) {
    uint32_t value = (uint32_t{data[k]} << 24) | (uint32_t{data[k + 1]} << 16) | (uint32_t{data[k + 2]} << 8) |
                     uint32_t{data[k + 3]};
    char group[5];
    // Digits come out least significant first, so they fill the group from its end.
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace

std::string z85_encode(std::span<const uint8_t> data) {
  if (data.size() % 4 != 0) throw std::invalid_argument(length_error(data.size()));
  return encode(data);
}

Result<std::string> z85_encode_checked(std::span<const uint8_t> data) {
  if (data.size() % 4 != 0) return Error{length_error(data.size())};
  return encode(data);
}

Result<std::vector<uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) {
    return Error{"Z85 text length " + std::to_string(text.size()) + " is not a multiple of 5"};
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t k = 0; k < text.size(); k += 5) {
    // 64 bits, because five digits can reach 85^5 − 1 = 4437053124, which does not fit in 32 bits;
    // the range check below needs the full value.
    uint64_t value = 0;
    for (std::size_t d = 0; d < 5; ++d) {
      const auto c = static_cast<unsigned char>(text[k + d]);
      const int digit = kDecode[c];
      if (digit < 0) {
        return Error{"invalid Z85 character " + std::to_string(c) + " at offset " + std::to_string(k + d)};
      }
      value = value * 85 + static_cast<uint64_t>(digit);
    }
    // For example, "#####" (digit 84 five times) reaches that maximum and is rejected here.
    if (value > 0xFFFFFFFFu) {
      return Error{"Z85 group at offset " + std::to_string(k) + " does not fit in 32 bits"};
    }
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

}  // namespace skelvane::codec
