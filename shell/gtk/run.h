// The client's run on Linux: key, configuration thread, shell build, ready
// step, start-up hook and the event loop.
#pragma once

#include <string>

#include "config/app_context.h"
#include "shell/core/app.h"
#include "shell/core/window_description.h"

namespace skelvane::shell::gtk {

// 16 bytes of the system random source as 20 Z85 characters.
std::string draw_page_call_key();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_large_stack();

// The window description of a configured window; "invalid url: ..." when its
// page does not resolve against the base page URL.
Result<WindowDescription> description_from_definition(const config::WindowDefinition& definition,
                                                      const url::Url& base_page_url);

// The start-up hook: the main window's icon, then the development URL when it
// holds an http or https URL.
void on_startup(Application& app, config::IconLoader& icons);

// Never returns: the process ends with the loop's code.
[[noreturn]] void start_app(int argc, char** argv);

}  // namespace skelvane::shell::gtk
