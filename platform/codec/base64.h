// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::codec {

std::string base64_encode(std::span<const uint8_t> data);
std::string base64_encode(std::string_view bytes);

// Only canonical padded text is accepted. The first fault found, in this
// order, gives the error ({} are decimal numbers, offsets count bytes from 0):
//  1. "Invalid symbol {}, offset {}." for a byte that is neither in the
//     alphabet nor "=" (its value), for a "=" that is followed by a symbol, and
//     for a "=" in the first or second place of a quad (the first such "=");
//  2. "Invalid input length: {}" (the input length) for text without "=" whose
//     length leaves one symbol over;
//  3. "Invalid padding" when the "=" count is not what completes the last
//     quad (missing, short or too long);
//  4. "Invalid last symbol {}, offset {}." when the last symbol carries bits
//     beyond the encoded bytes (its value and offset).
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace skelvane::codec
