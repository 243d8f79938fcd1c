/*
 * Encodes bytes as padded standard Base64 and decodes only canonical padded text back. Decoding
 * takes three passes. The first scan rejects bad symbols and misplaced "=". A check on the symbol
 * count then tests length, padding and unused trailing bits. A final bit accumulator emits a byte
 * whenever it holds eight bits. Both directions use one alphabet, and the decoder's reverse table
 * is built from it at compile time, so the two cannot disagree.
 */
#include "platform/codec/base64.h"
#include "platform/codec/alphabet.h"

#include <array>

namespace skelvane::codec {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// The reverse table of kAlphabet. "=" is not in the alphabet and reads as -1, so the scan tests
// for it before looking it up here.
constexpr auto kDecode = detail::decode_table(kAlphabet);

Error invalid_symbol(unsigned char symbol, std::size_t offset) {
  return Error{"Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out;
  // Every started group of three bytes gives four characters; for 4 bytes, (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= data.size(); k += 3) {
    const uint32_t v = (uint32_t{data[k]} << 16) | (uint32_t{data[k + 1]} << 8) | data[k + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - k;
  if (rest != 0) {
    // One or two bytes are left over; they go in the top of a 24-bit value with zeros below. For
    // "f" (0x66), v = 0x660000 gives symbols 25 and 32, "Zg", then two "=", as the tests expect.
    const uint32_t v = (uint32_t{data[k]} << 16) | (rest == 2 ? uint32_t{data[k + 1]} << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Symbols, left to right: the first byte that cannot stand where it is.
  std::size_t first_pad = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == kPad) {
      if (first_pad == kNone) {
        // A quad needs at least two symbols before its padding.
        if (i % 4 < 2) return invalid_symbol(b, i);
        first_pad = i;
      }
      continue;
    }
    if (kDecode[b] < 0) return invalid_symbol(b, i);
    // A real symbol after padding has started is an error, and the error names the first "=", not
    // this symbol.
    if (first_pad != kNone) return invalid_symbol(kPad, first_pad);
  }

  const std::size_t symbols = first_pad == kNone ? n : first_pad;
  const std::size_t pads = n - symbols;
  const std::size_t tail = symbols % 4;
  // One symbol holds only six bits, too few for a byte; a tail of 2 or 3 symbols gives one or two
  // bytes.
  if (tail == 1) return Error{"Invalid input length: " + std::to_string(n)};
  // A tail of 2 needs two "=", a tail of 3 needs one, and whole quads need none.
  if (pads != (4 - tail) % 4) return Error{"Invalid padding"};
  if (tail != 0) {
    // The bits after the last whole byte must be zero, so that every byte
    // string has exactly one encoding.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Two tail symbols hold 12 bits, of which 8 are used, leaving 4 low bits; three hold 18,
    // leaving 2. For "Zh==", h is 33, and 33 & 0x0F is 1, so it is rejected.
    const int unused_mask = tail == 2 ? 0x0F : 0x03;
    if ((kDecode[last] & unused_mask) != 0) {
      return Error{"Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + "."};
    }
  }

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(kDecode[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted, so acc stays below 2^8 before each shift and cannot
      // overflow.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace skelvane::codec
