/*
 * Recognises the single command the client handles and runs it as a detached task on the shared
 * runtime. reply_to_page_call turns the task's outcome into the call's one answer.
 */
#include "bridge/core/router.h"

#include <memory>

#include "bridge/core/runtime.h"

namespace skelvane::bridge {

void spawn_command(PageCall call, CommandTask task) {
  // std::function needs copyable state; the call is moved in once.
  auto owned = std::make_shared<PageCall>(std::move(call));
  shared_async_runtime().spawn([owned, task = std::move(task)]() mutable { task(std::move(*owned)); });
}

bool route_page_call(PageCall& call, const CommandTask& open_skelvane_window) {
  const std::string_view name = call.cmd;
  // Only an exact, case-sensitive match is taken; any other name leaves the call with the caller.
  if (name.size() != kGameWindowCommand.size() || name != kGameWindowCommand) return false;
  spawn_command(std::move(call), open_skelvane_window);
  return true;
}

void reply_to_page_call(const PageCall& call, const Result<void>& outcome) {
  if (outcome.ok()) {
    // Success is answered with the JSON text "null".
    call.reply(ReplyJson{"null"});
  } else {
    call.reject(outcome.message());
  }
}

}  // namespace skelvane::bridge
