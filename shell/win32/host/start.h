// The Windows client's start as the executable runs it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/admission/admission.h"
#include "bridge/core/services.h"
#include "config/app_context.h"
#include "config/icon.h"
#include "config/window.h"
#include "platform/url/url.h"
#include "shell/core/app.h"
#include "shell/core/window_description.h"
#include "shell/links/link_calls.h"
#include "shell/links/link_service.h"
#include "services/process_service.h"
#include "update/service.h"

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

// The update service's settings from the built-in configuration and the
// values taken at start; fails with the section reader's text. The bridge
// parts (host, channel store, resource tables, clean-up) are left to the caller.
Result<update::UpdaterServiceDeps> updater_service_settings(const config::AppContext& context,
                                                            const std::vector<std::string>& launch,
                                                            const Result<std::wstring>& executable);

// What the client's services are made of.
struct ClientServiceParts {
  std::shared_ptr<LinkServiceState> links;
  std::shared_ptr<UrlSchemeRegistrar> registrar;
  bridge::AccessState* access = nullptr;
  services::ProcessControl* process = nullptr;
  update::UpdaterServiceDeps updater;
};

// The client's five services in their fixed order: single instance, links,
// opener, process, updater. The single-instance start itself runs before the
// list is made; its entry, without operations, holds its place in the order.
std::vector<bridge::Service> client_services(ClientServiceParts parts);

// Draws the key, builds the configuration on the 8 MiB thread, builds the
// host, the application and the services (single instance first), runs the
// loop, then releases, cleans up and exits or restarts; never returns.
[[noreturn]] void start_app();

}  // namespace skelvane::shell::win32
