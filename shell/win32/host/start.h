// The Windows client's start as the executable runs it.
#pragma once

#include <string>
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

// The description of a configured window; "invalid url: ..." when its page
// does not resolve against the base page URL.
Result<WindowDescription> description_from_definition(const config::WindowDefinition& definition,
                                                      const url::Url& base_page_url);

// `main` as the built-in configuration defines it.
WindowDescription builtin_main_window();

// Runs once the configured windows exist: the executable's icon on `main`,
// then the development URL when the variable holds an http or https URL.
void on_startup(Application& app);

// Draws the key, builds the configuration on the 8 MiB thread, builds the
// host and the application, runs the loop; never returns.
[[noreturn]] void start_app();

}  // namespace skelvane::shell::win32
