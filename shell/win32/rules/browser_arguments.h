// The additional browser arguments every web view's runtime is started with.
#pragma once

#include "platform/common/result.h"

#include <optional>
#include <string>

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

}  // namespace skelvane::shell::win32
