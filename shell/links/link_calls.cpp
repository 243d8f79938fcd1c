#include "shell/links/link_calls.h"

#include "bridge/core/args.h"
#include "bridge/core/runtime.h"

namespace skelvane::shell {
namespace {

void run(const bridge::PageCall& call, LinkServiceState& state, UrlSchemeRegistrar& registrar) {
  if (call.cmd == "get_current") {
    call.resolve(state.current_reply());
    return;
  }
  auto scheme = bridge::read_argument<std::string>(call.cmd, "protocol", call.body);
  if (!scheme) return (void)call.reject(scheme.message());
  if (call.cmd == "is_registered") {
    auto yes = registrar.is_registered(*scheme);
    if (!yes) return (void)call.reject(yes.message());
    call.resolve(*yes);
    return;
  }
  auto done = call.cmd == "register" ? registrar.register_scheme(*scheme) : registrar.unregister_scheme(*scheme);
  if (!done) return (void)call.reject(done.message());
  call.resolve(nullptr);
}

}  // namespace

bridge::Service make_link_service(std::shared_ptr<LinkServiceState> state, std::shared_ptr<UrlSchemeRegistrar> registrar) {
  bridge::Service service;
  service.name = "deep-link";
  service.handler = [state, registrar](bridge::PageCall& call) {
    if (call.cmd != "get_current" && call.cmd != "register" && call.cmd != "unregister" && call.cmd != "is_registered")
      return false;
    bridge::shared_async_runtime().spawn([state, registrar, call] { run(call, *state, *registrar); });
    return true;
  };
  return service;
}

}  // namespace skelvane::shell
