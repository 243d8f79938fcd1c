/*
 * Picks a request's proxy from environment variables and splits a proxy URL into the host:port and
 * credentials the client takes. Each variable is tried as written, then in lower case, and the
 * first one set wins. The scheme's own variable comes before ALL_PROXY. NO_PROXY is then matched
 * entry by entry against the lower-cased host, with IPv6 brackets stripped.
 */
#include "update/proxy_rules.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "platform/common/ascii.h"
#include "platform/http/http_text.h"
#include "platform/url/url.h"

namespace skelvane::update {
namespace {

// Goes through the names in the order given, upper form before lower form, and returns the
// spelling the value was found under.
std::optional<EnvironmentProxy> first_set(std::initializer_list<const char*> names, const EnvironmentLookup& lookup) {
  for (const char* name : names) {
    for (const std::string& n : {std::string(name), ascii_lower(name)}) {
      if (auto value = lookup(n)) return EnvironmentProxy{n, *value};
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> ipv4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    unsigned part = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), part);
    if (ec != std::errc() || end == s.data() || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    s.remove_prefix(size_t(end - s.data()));
    if (parts < 4) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return value;
}

bool entry_covers(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto network = ipv4(entry.substr(0, slash));
    auto address = ipv4(host);
    unsigned bits = 0;
    auto tail = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), bits);
    if (!network || !address || ec != std::errc() || end != tail.data() + tail.size() || bits > 32) return false;
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (*network & mask) == (*address & mask);
  }
  if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot check keeps "ample.com" from covering "example.com" while "a.example.com" is covered.
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool environment_sets_proxies(const EnvironmentLookup& lookup) {
  return first_set({"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}, lookup).has_value();
}

std::optional<EnvironmentProxy> environment_proxy(std::string_view scheme, std::string_view host,
                                                  const EnvironmentLookup& lookup) {
  std::optional<EnvironmentProxy> proxy;
  // Any scheme other than http and https gets no proxy, whatever is set.
  if (scheme == "https") proxy = first_set({"HTTPS_PROXY", "ALL_PROXY"}, lookup);
  if (scheme == "http") proxy = first_set({"HTTP_PROXY", "ALL_PROXY"}, lookup);
  if (!proxy) return std::nullopt;
  if (auto no_proxy = first_set({"NO_PROXY"}, lookup); no_proxy && no_proxy_covers(no_proxy->url, host))
    return std::nullopt;
  return proxy;
}

bool no_proxy_covers(std::string_view no_proxy, std::string_view host) {
  const std::string name =
      ascii_lower(host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host);
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    // An empty entry, as from ",," or a trailing comma, covers nothing.
    const std::string entry = ascii_lower(http::trim_ows(no_proxy.substr(0, comma)));
    if (entry_covers(entry, name)) return true;
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

Result<ProxyEndpoint> proxy_endpoint(std::string_view proxy_url, bool bare_host_is_http) {
  const auto unknown = Error{"builder error: unknown proxy scheme in `" + std::string(proxy_url) + "`"};
  const bool bare = proxy_url.find("://") == std::string_view::npos;
  if (bare && !bare_host_is_http) return unknown;
  const std::string text = bare ? "http://" + std::string(proxy_url) : std::string(proxy_url);
  auto parsed = url::parse(text);
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->hostname().empty())
    return unknown;
  ProxyEndpoint out;
  // WinHTTP speaks HTTP to every proxy and reads "host:port" (a scheme in
  // front is not understood everywhere).
  out.server = std::string(parsed->hostname()) + ":" + std::to_string(parsed->effective_port().value_or(80));
  out.username = url::percent_decode_lossy(parsed->username());
  out.password = url::percent_decode_lossy(parsed->password());
  return out;
}

}  // namespace skelvane::update
