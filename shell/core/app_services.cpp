/*
 * Builds two bridge services for the shell: "app", whose operations answer from one shared,
 * immutable copy of the client's identity, and "menu", whose single handler refuses every call.
 * The app service also takes listener registration and removal calls. It checks their arguments,
 * then refuses registration with app_listener_refusal and answers removal with null.
 */
#include "shell/core/app_services.h"

#include <cstdint>
#include <memory>

#include "bridge/core/args.h"
#include "bridge/core/operations.h"

namespace skelvane::shell {

std::string app_listener_refusal(std::string_view event) {
  return "the application event `" + std::string(event) +
         "` does not exist: the desktop client sends no application events";
}

bridge::Service make_app_service(AppInfo info) {
  // Held behind a shared_ptr to const, so every operation lambda captures the same record and none
  // can change it.
  auto known = std::make_shared<const AppInfo>(std::move(info));
  bridge::OperationTable table;
  table.add("name", [known](bridge::PageCall&) -> Result<bridge::Json> { return bridge::Json(known->name); });
  table.add("version", [known](bridge::PageCall&) -> Result<bridge::Json> { return bridge::Json(known->version); });
  table.add("identifier",
            [known](bridge::PageCall&) -> Result<bridge::Json> { return bridge::Json(known->identifier); });
  table.add("shell_version",
            [known](bridge::PageCall&) -> Result<bridge::Json> { return bridge::Json(known->shell_version); });
  table.add("supports_multiple_windows", [](bridge::PageCall&) -> Result<bridge::Json> { return bridge::Json(true); });
  table.add("bundle_type", [known](bridge::PageCall&) -> Result<bridge::Json> {
    return known->bundle_type ? bridge::Json(*known->bundle_type) : bridge::Json(nullptr);
  });
  // Application events (the mobile back button and the like) have no
  // desktop counterpart: a listener could never run, so it is refused, and
  // removing one finds nothing.
  auto listener = [](bridge::PageCall& call) -> Result<bridge::Json> {
    const std::string& op = call.cmd;
    // Both arguments are read for both operations, so a missing `event` or `handler` fails with
    // its argument error before the refusal; e.g. a register_listener call without `handler` gets
    // that error, not the refusal text.
    auto event = bridge::read_argument<std::string>(op, "event", call.body);
    if (!event) return event.error();
    auto handler = bridge::read_argument<uint32_t>(op, "handler", call.body);
    if (!handler) return handler.error();
    if (op == "register_listener") return Error{app_listener_refusal(*event)};
    // Only remove_listener gets here: nothing was ever registered, so it answers null.
    return bridge::Json(nullptr);
  };
  table.add("register_listener", listener).add("remove_listener", listener);

  bridge::Service s;
  s.name = "app";
  s.handler = std::move(table).into_handler();
  return s;
}

bridge::Service make_menu_service() {
  bridge::Service s;
  s.name = "menu";
  // Every operation, whatever its name.
  s.handler = [](bridge::PageCall& call) {
    bridge::answer(call, Error{std::string(kMenuRefusal)});
    return true;
  };
  return s;
}

}  // namespace skelvane::shell
