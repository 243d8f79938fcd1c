// The client's run on Linux: key, configuration thread, shell build, ready
// step, start-up hook and the event loop.
#pragma once

#include <functional>
#include <string>

#include "config/app_context.h"
#include "shell/core/app.h"
#include "shell/core/window_description.h"
#include "shell/links/link_calls.h"
#include "shell/links/link_service.h"
#include "update/updater.h"

namespace skelvane::shell::gtk {

// 16 bytes of the system random source as 20 Z85 characters.
std::string draw_page_call_key();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_large_stack();

// Registers each configured scheme; the first failure writes one line to
// standard error and ends the registration.
void register_schemes(const LinkServiceState& links, UrlSchemeRegistrar& registrar);

// The start-up hook: the configured schemes (through the registrar, when the
// link service's state is in the state table), the main window's icon, then
// the development URL when it holds an http or https URL.
void on_startup(Application& app, config::IconLoader& icons, UrlSchemeRegistrar* registrar = nullptr);

// Built-in values that a test build of the client puts in place before the
// services start (the update test's key, endpoint and certificate authority).
// The client's own entry passes none.
struct StartVariant {
  std::function<void(config::AppContext&)> context;
  std::function<void(update::UpdaterContext&)> updater;
};

// Never returns: the process ends with the loop's code.
[[noreturn]] void start_app(int argc, char** argv, const StartVariant& variant = {});

}  // namespace skelvane::shell::gtk
