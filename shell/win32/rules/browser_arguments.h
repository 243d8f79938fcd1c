// The additional browser arguments every web view's runtime is started with.
#pragma once

#include "platform/common/result.h"

#include <optional>
#include <string>
#include <vector>

namespace skelvane::shell::win32 {

inline constexpr char kBrowserFeatureSwitch[] = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
inline constexpr char kAutoplaySwitch[] = " --autoplay-policy=no-user-gesture-required";

// The parts of a proxy URL that the proxy switch is written from: scheme in
// lower case without colon, the serialised host ("" when none) and the port
// as the URL keeps it ("" when none or the scheme's default).
struct ProxyParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// Works for any URL type with scheme(), hostname() and port() accessors.
template <class ParsedUrl>
ProxyParts proxy_parts_of(const ParsedUrl& url) {
  return ProxyParts{std::string(url.scheme()), std::string(url.hostname()), std::string(url.port())};
}

// `additional` replaces the whole text when present. A proxy of a scheme
// other than http or socks5 fails with "Invalid proxy url", also when
// `additional` is given.
Result<std::string> browser_arguments(const std::optional<std::string>& additional,
                                      const std::optional<ProxyParts>& proxy, bool autoplay = true);

// The switch that makes each host name (and its form with the root's
// trailing dot) resolve to nothing: a request to one of them that the web
// view does not hand to the client (a WebSocket, a frame the runtime's
// filters do not see) fails before it leaves, instead of reaching whatever
// listens on this machine. Given after every other argument, a window's own
// host rules included, so that it is the one that holds.
std::string unresolved_hosts_switch(const std::vector<std::string>& hosts);

}  // namespace skelvane::shell::win32
