/*
 * Builds the web-view runtime's extra command-line text from an optional replacement text, an
 * optional proxy and the autoplay flag, and builds the switch that makes a list of hosts resolve
 * to nothing.
 */
#include "shell/win32/rules/browser_arguments.h"

namespace skelvane::shell::win32 {

Result<std::string> browser_arguments(const std::optional<std::string>& additional,
                                      const std::optional<ProxyParts>& proxy, bool autoplay) {
  // The proxy is checked before the replacement text is considered, so an https proxy fails even
  // when additional text is given.
  if (proxy && proxy->scheme != "http" && proxy->scheme != "socks5") return Error{"Invalid proxy url"};
  if (additional) return *additional;
  std::string text = kBrowserFeatureSwitch;
  if (autoplay) text += kAutoplaySwitch;
  if (proxy) {
    text += " --proxy-server=";
    text += proxy->scheme;
    text += "://";
    text += proxy->host;
    text += ":";
    text += proxy->port;
  }
  return text;
}

std::string unresolved_hosts_switch(const std::vector<std::string>& hosts) {
  std::string rules;
  for (const std::string& host : hosts) {
    for (const char* dot : {"", "."}) {
      if (!rules.empty()) rules += ", ";
      // Each host gives two rules. For the list {"a"} the result is " --host-resolver-rules=\"MAP
      // a ~NOTFOUND, MAP a. ~NOTFOUND\"".
      rules += "MAP " + host + dot + " ~NOTFOUND";
    }
  }
  return " --host-resolver-rules=\"" + rules + "\"";
}

}  // namespace skelvane::shell::win32
