// The shell's "app" service (what the client is) and its "menu" service,
// which refuses every call: the client shows no native menus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/core/services.h"

namespace skelvane::shell {

struct AppInfo {
  std::string name;        // "Skelvane"
  std::string version;     // the client's version, "0.8.3"
  std::string identifier;  // "com.skelvane.desktop"
  // The package kind the executable was shipped in ("nsis", "msi", "deb",
  // "rpm", "appimage"); none for an unmarked executable.
  std::optional<std::string> bundle_type;
  // The shell is built with the client from one tree: the same version.
  std::string shell_version;
};

// The reason every application-listener registration is refused.
std::string app_listener_refusal(std::string_view event);
bridge::Service make_app_service(AppInfo info);

inline constexpr std::string_view kMenuRefusal =
    "menus are not supported: the Skelvane desktop client shows no native menus";
bridge::Service make_menu_service();

}  // namespace skelvane::shell
