#include "shell/core/app_services.h"

#include <cstdint>

#include "bridge/core/args.h"

namespace skelvane::shell {

std::string app_listener_refusal(std::string_view event) {
  return "the application event `" + std::string(event) +
         "` does not exist: the desktop client sends no application events";
}

bridge::Service make_app_service(AppInfo info) {
  bridge::Service s;
  s.name = "app";
  s.handler = [info = std::move(info)](bridge::PageCall& call) {
    const std::string& op = call.cmd;
    if (op == "name") return call.resolve(info.name), true;
    if (op == "version") return call.resolve(info.version), true;
    if (op == "identifier") return call.resolve(info.identifier), true;
    if (op == "shell_version") return call.resolve(info.shell_version), true;
    if (op == "supports_multiple_windows") return call.resolve(true), true;
    if (op == "bundle_type") {
      call.resolve(info.bundle_type ? bridge::Json(*info.bundle_type) : bridge::Json(nullptr));
      return true;
    }
    // Application events (the mobile back button and the like) have no
    // desktop counterpart: a listener could never run, so it is refused, and
    // removing one finds nothing.
    if (op == "register_listener" || op == "remove_listener") {
      auto event = bridge::read_argument<std::string>(op, "event", call.body);
      if (!event) return call.reject(event.message()), true;
      auto handler = bridge::read_argument<uint32_t>(op, "handler", call.body);
      if (!handler) return call.reject(handler.message()), true;
      if (op == "register_listener") return call.reject(app_listener_refusal(*event)), true;
      return call.resolve(nullptr), true;
    }
    return false;
  };
  return s;
}

bridge::Service make_menu_service() {
  bridge::Service s;
  s.name = "menu";
  s.handler = [](bridge::PageCall& call) { return call.reject(std::string(menu_refusal)), true; };
  return s;
}

}  // namespace skelvane::shell
