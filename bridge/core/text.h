// Small text helpers shared by the bridge: JSON quoting, number lists,
// template filling, id parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skelvane::bridge {

// The text as a JSON string literal.
std::string json_quote(std::string_view text);

// Bytes as a JSON array of decimal numbers, no spaces: [1,2,255].
std::string json_byte_array(std::span<const uint8_t> bytes);

// Replaces every occurrence of each placeholder, in the order given.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

// Unsigned 32-bit decimal number with one optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text);

// Every byte in 0x20..0x7e or a tab.
bool is_visible_ascii(std::string_view text);

}  // namespace skelvane::bridge
