// Z85 (ZeroMQ RFC 32): four bytes as five characters of an 85-character
// alphabet, big-endian. Used for the page-call key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::codec {

// Precondition: data.size() is a multiple of 4. Otherwise throws
// std::invalid_argument (a programming error; use z85_encode_checked for
// lengths that are not known in advance).
std::string z85_encode(std::span<const uint8_t> data);

// The same, with a wrong length as an error value.
Result<std::string> z85_encode_checked(std::span<const uint8_t> data);

// Errors: a length that is not a multiple of 5, a character outside the
// alphabet (with its offset), a group whose value does not fit in 32 bits.
Result<std::vector<uint8_t>> z85_decode(std::string_view text);

}  // namespace skelvane::codec
