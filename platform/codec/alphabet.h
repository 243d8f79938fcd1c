// Reverse lookup of an encoding alphabet: byte to digit value, -1 outside it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace skelvane::codec::detail {

constexpr std::array<int8_t, 256> decode_table(std::string_view alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t k = 0; k < alphabet.size(); ++k) t[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);
  return t;
}

}  // namespace skelvane::codec::detail
