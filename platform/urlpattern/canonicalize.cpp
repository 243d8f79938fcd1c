// Canonical forms of component text, as the URL parser would write each
// component: fixed text of patterns and the members of dictionary inputs.
#include <string>

#include "platform/common/ascii.h"
#include "platform/url/url.h"
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

// The URL parser drops ASCII tab and newline wherever they stand.
std::string strip_tab_newline(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

Error invalid(std::string_view component, std::string_view value) {
  return Error{"invalid " + std::string(component) + " '" + std::string(value) + "'"};
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse(std::string(value) + "://dummy.test");
  if (!parsed) return invalid("protocol", value);
  return std::string(parsed->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::Userinfo);
}

// As the host of the "https://dummy.invalid/" URL, whatever the scheme.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = strip_tab_newline(value);
  // The host ends at "/", "?", "#" or "\\", and what follows is not part
  // of it; a ":" outside brackets would start a port, which a host pattern
  // cannot hold.
  std::size_t end = text.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' && !in_brackets) return invalid("hostname", value);
    if (c == '/' || c == '?' || c == '#' || c == '\\') {
      end = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  const std::string_view host_text = std::string_view(text).substr(0, end);
  if (host_text.empty()) return invalid("hostname", value);
  auto host = url::parse_host(host_text, false);
  if (!host) return invalid("hostname", value);
  return std::move(host.value());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (!is_ascii_hex(c) && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    out.push_back(ascii_lower(c));
  }
  return out;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string text = strip_tab_newline(value);
  if (text.empty()) return std::string();
  // As the port of a URL: the leading digits are the port and whatever
  // follows them ends it; text without leading digits is no port.
  uint32_t port = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 65535) return invalid("port", value);
    ++digits;
  }
  if (digits == 0) return invalid("port", value);
  if (protocol) {
    const auto default_port = url::default_port(*protocol);
    if (default_port && *default_port == port) return std::string();
  }
  return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // Parsed as the path of a special URL. "?" and "#" are path characters
  // here, so they go in already encoded; the closing "?" keeps trailing
  // spaces from being trimmed.
  std::string input = "https://dummy.test";
  if (!leading_slash) input += "/-";
  for (char c : value) {
    if (c == '?')
      input += "%3F";
    else if (c == '#')
      input += "%23";
    else
      input.push_back(c);
  }
  input += '?';
  auto parsed = url::parse(input);
  if (!parsed) return invalid("pathname", value);
  std::string result(parsed->pathname());
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// As an opaque path parsed on its own: a "?" or "#" starts the query or
// fragment, which are not part of the path, and a space right before
// either is encoded so that it stays.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  std::string text = strip_tab_newline(value);
  const std::size_t end = text.find_first_of("?#");
  if (end == std::string::npos) return url::percent_encode(text, url::EncodeSet::C0Control);
  text.resize(end);
  const bool space = !text.empty() && text.back() == ' ';
  if (space) text.pop_back();
  return url::percent_encode(text, url::EncodeSet::C0Control) + (space ? "%20" : "");
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(strip_tab_newline(value), url::EncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(strip_tab_newline(value), url::EncodeSet::Fragment);
}

}  // namespace skelvane::urlpattern::detail
