/*
 * Builds the router for page calls: its one task reads a required `url` and an optional `mode`
 * from the call body, answers with the first reading error, and otherwise answers with the result
 * of opening the window with the shared icon.
 */
#include "src/lib/command_router.h"

#include <memory>

#include "bridge/core/args.h"
#include "bridge/core/router.h"

namespace skelvane::client {

bridge::CommandRouter make_command_router(shell::Application& app, IconSource icon) {
  auto shared_icon = std::make_shared<IconSource>(std::move(icon));
  // `app` is captured by reference, so it must outlive the returned router.
  bridge::CommandTask task = [&app, shared_icon](bridge::PageCall call) {
    auto url = bridge::read_argument<std::string>(bridge::kGameWindowCommand, "url", call.body);
    if (!url) return bridge::reply_to_page_call(call, url.error());
    auto mode = bridge::read_optional_argument<std::string>(bridge::kGameWindowCommand, "mode", call.body);
    if (!mode) return bridge::reply_to_page_call(call, mode.error());
    bridge::reply_to_page_call(call, open_skelvane_window(app, *shared_icon, *url, *mode));
  };
  return [task = std::move(task)](bridge::PageCall& call) { return bridge::route_page_call(call, task); };
}

}  // namespace skelvane::client
