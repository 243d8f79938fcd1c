// Per-user registration of the client's URL scheme in the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "shell/links/link_calls.h"

namespace skelvane::shell::win32 {

// A failed registry call's Windows error as the code its text carries
// (windows_error_text, platform/common/windows_text.h).
uint32_t registry_error_code(long win32_error);

// The running executable's path as the keys hold it.
Result<std::string> exe_path_for_keys();

// Writes HKCU\Software\Classes\<scheme> with its DefaultIcon and
// shell\open\command keys, overwriting what is there.
Result<void> register_url_scheme(std::string_view app_id, std::string_view scheme);
// True when HKCR's open command of the scheme starts this executable.
Result<bool> is_url_scheme_registered(std::string_view scheme);
// Deletes the scheme's tree machine-wide, then per user.
Result<void> unregister_url_scheme(std::string_view scheme);

// The page calls' registrar over the three functions above.
class RegistrySchemeRegistrar final : public UrlSchemeRegistrar {
 public:
  explicit RegistrySchemeRegistrar(std::string app_id) : app_id_(std::move(app_id)) {}
  Result<void> register_scheme(std::string_view scheme) override { return register_url_scheme(app_id_, scheme); }
  Result<void> unregister_scheme(std::string_view scheme) override { return unregister_url_scheme(scheme); }
  Result<bool> is_registered(std::string_view scheme) override { return is_url_scheme_registered(scheme); }

 private:
  std::string app_id_;
};

}  // namespace skelvane::shell::win32
