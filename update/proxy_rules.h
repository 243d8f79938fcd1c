// The proxy environment variables as the HTTP client follows them:
// HTTPS_PROXY for https requests, HTTP_PROXY for http ones, ALL_PROXY for
// either when its own is unset, and NO_PROXY for the hosts that go direct.
// Either case of a name is read (Windows does not tell them apart).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/environment.h"
#include "platform/common/result.h"

namespace skelvane::update {

// The variables by the one rule of platform/common/environment.h.
using skelvane::EnvironmentLookup;

struct EnvironmentProxy {
  std::string variable;  // the name it was read under
  std::string url;
};

// True when any proxy variable is set: the environment then decides alone
// and the user's Internet Settings are not read.
bool environment_sets_proxies(const EnvironmentLookup& lookup);

// The proxy for a request to `scheme`://`host`; none when no variable names
// one for the scheme or NO_PROXY covers the host.
std::optional<EnvironmentProxy> environment_proxy(std::string_view scheme, std::string_view host,
                                                  const EnvironmentLookup& lookup);

// NO_PROXY: entries separated by commas (blanks around them ignored); "*"
// covers every host; a name covers itself and its subdomains (a leading dot
// is the same name); an IPv4 entry with "/bits" covers its network; IPv6
// literals compare without their brackets.
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

// A proxy URL split for the client: "host:port" (the scheme's default port
// when none is given) and the
// percent-decoded credentials. A text without "://" is an http proxy when
// `bare_host_is_http` (the environment's habit), else refused.
// Errors: "builder error: unknown proxy scheme in `...`" for schemes other
// than http and https, and for a text that is no URL.
struct ProxyEndpoint {
  std::string server;
  std::string username;
  std::string password;
};
Result<ProxyEndpoint> proxy_endpoint(std::string_view proxy_url, bool bare_host_is_http);

}  // namespace skelvane::update
