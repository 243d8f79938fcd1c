#include "bridge/core/media_type.h"

#include "bridge/core/text.h"
#include "platform/common/ascii.h"

namespace skelvane::bridge {

namespace {

bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_header_value(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> parse_media_type(std::string_view value) {
  if (value == "*/*") return std::string("*/*");
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = value.substr(0, slash);
  std::string_view rest = value.substr(slash + 1);
  size_t semi = rest.find(';');
  std::string_view subtype = trim_ows(rest.substr(0, semi));
  if (!is_token(type) || !is_token(subtype)) return std::nullopt;
  std::string out = ascii_lower(type) + "/" + ascii_lower(subtype);
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, semi));
    if (param.empty() && semi == std::string_view::npos) break;  // a trailing ";"
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = param.substr(0, eq);
    std::string_view val = param.substr(eq + 1);
    if (!is_token(name)) return std::nullopt;
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') {
      if (!is_visible_ascii(val)) return std::nullopt;
    } else if (!is_token(val)) {
      return std::nullopt;
    }
    out += "; " + ascii_lower(name) + "=" + std::string(val);
  }
  return out;
}

}  // namespace skelvane::bridge
