// The client's command router: the one command name it takes, and the start
// of that command as a task on shared_async_runtime.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge/core/call.h"

namespace skelvane::bridge {

// The command's body, run on a worker of shared_async_runtime. It owns the
// call and answers it once through the call's responder.
using CommandTask = std::function<void(PageCall call)>;

inline constexpr std::string_view kGameWindowCommand = "open_skelvane_window";

// Starts the task detached and returns at once.
void spawn_command(PageCall call, CommandTask task);

// Takes the call (moving it into the task) when its name is exactly
// "open_skelvane_window"; false otherwise, leaving the call untouched.
bool route_page_call(PageCall& call, const CommandTask& open_skelvane_window);

// reply_to_page_call: the command's outcome as its one answer
// (null on success, the error text as a JSON string on failure).
void reply_to_page_call(const PageCall& call, const Result<void>& outcome);

}  // namespace skelvane::bridge
