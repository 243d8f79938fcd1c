// The client's command router as both hosts hand it to the page bridge: the
// one command "open_skelvane_window", its arguments read in order (url, then
// mode), run as a task that answers the call once.
#pragma once

#include "bridge/core/bridge.h"
#include "shell/core/app.h"
#include "src/lib/game_window.h"

namespace skelvane::client {

// The application and the icon source must outlive every call.
bridge::CommandRouter make_command_router(shell::Application& app, IconSource icon);

}  // namespace skelvane::client
