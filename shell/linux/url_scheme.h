// Linux form of the URL-scheme registration: a per-user desktop entry that
// opens the executable with the link, made the scheme's default handler.
#pragma once

#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "shell/links/link_calls.h"

namespace skelvane::shell::linux_host {

// Desktop-entry Exec quoting: each argument in double quotes, with ", `, $
// and \ escaped; then the entry's own escaping of \.
std::string desktop_exec_line(std::string_view executable);

// Writes $XDG_DATA_HOME/applications/<appId>.desktop and makes it the default
// handler of x-scheme-handler/<scheme> in $XDG_CONFIG_HOME/mimeapps.list,
// rewriting both each time.
Result<void> register_url_scheme(std::string_view app_id, std::string_view scheme, std::string_view executable);

// Removes the desktop entry and the scheme's default line when it names it.
Result<void> unregister_url_scheme(std::string_view app_id, std::string_view scheme);

// True when the scheme's default handler is the entry and the entry opens
// this very executable.
Result<bool> is_url_scheme_registered(std::string_view app_id, std::string_view scheme, std::string_view executable);

// The page calls' registrar over the three functions above. Without the
// executable's path, registering and the registration test fail with the
// error that path was read with.
class XdgSchemeRegistrar final : public UrlSchemeRegistrar {
 public:
  XdgSchemeRegistrar(std::string app_id, Result<std::string> executable)
      : app_id_(std::move(app_id)), executable_(std::move(executable)) {}
  XdgSchemeRegistrar(std::string app_id, std::string executable)
      : XdgSchemeRegistrar(std::move(app_id), Result<std::string>(std::move(executable))) {}
  Result<void> register_scheme(std::string_view scheme) override {
    if (!executable_) return executable_.error();
    return register_url_scheme(app_id_, scheme, *executable_);
  }
  Result<void> unregister_scheme(std::string_view scheme) override { return unregister_url_scheme(app_id_, scheme); }
  Result<bool> is_registered(std::string_view scheme) override {
    if (!executable_) return executable_.error();
    return is_url_scheme_registered(app_id_, scheme, *executable_);
  }

 private:
  std::string app_id_;
  Result<std::string> executable_;
};

}  // namespace skelvane::shell::linux_host
