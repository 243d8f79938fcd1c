/*
 * Builds the texts that go into page scripts: JSON string quoting, byte lists as JSON number
 * arrays and placeholder filling. It also checks texts that come in: strict unsigned 32-bit number
 * parsing and a printable-ASCII test. Each function works only on its arguments and keeps no
 * state.
 */
#include "bridge/core/text.h"

namespace skelvane::bridge {

std::string json_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_byte_array(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  bool first = true;
  for (uint8_t b : bytes) {
    if (!first) out.push_back(',');
    first = false;
    out += std::to_string(b);
  }
  out.push_back(']');
  return out;
}

// Placeholders are replaced one after another, each over the previous result, so a later
// placeholder can match inside an earlier value. The search resumes after the matched placeholder,
// so an inserted value is not rescanned for the same placeholder.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out(text);
  for (const auto& [placeholder, value] : values) {
    std::string next;
    size_t from = 0;
    for (size_t at; (at = out.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
      next.append(out, from, at - from);
      next += value;
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// One leading '+' is accepted. The value is checked after every digit, so "4294967296" stops at
// its last digit, and "0 " or "-0" fail on their first non-digit.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A tab is the only control character let through; DEL and bytes from 0x80 up fail, and an empty
// text passes.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace skelvane::bridge
