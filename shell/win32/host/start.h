// The Windows client's start as the executable runs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/icon.h"
#include "config/window.h"
#include "platform/url/url.h"
#include "shell/core/app.h"
#include "shell/core/window_description.h"

namespace skelvane::shell::win32 {

// The process's command line as read once during the build.
struct LaunchArguments {
  std::vector<std::wstring> arguments;
};

// The executable's icon group, for the configuration's default window icon.
class ExecutableIconLoader final : public config::IconLoader {
 public:
  config::IconSize system_icon_size() override;
  Result<config::WindowIconImage> load(int width, int height) override;
};

// `main` as the built-in configuration defines it.
WindowDescription builtin_main_window();

// Runs once the configured windows exist: every configured scheme registered
// for the user (the first failure reported on standard error), the
// executable's icon on `main`, then the development URL when the variable
// holds an http or https URL.
void on_startup(Application& app, std::string_view app_id);

// Draws the key, builds the configuration on the 8 MiB thread, builds the
// host, the application and the services (single instance first), runs the
// loop, then releases, cleans up and exits or restarts; never returns.
[[noreturn]] void start_app();

}  // namespace skelvane::shell::win32
