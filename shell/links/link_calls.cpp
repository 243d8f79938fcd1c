/*
 * Exposes the link service to pages as four operations, each handed to the shared async runtime,
 * where run picks the work by command name and answers the call with its result. get_current reads
 * the state's current link; the other three first read a "protocol" argument and pass it to the
 * registrar.
 */
#include "shell/links/link_calls.h"

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "bridge/core/runtime.h"

namespace skelvane::shell {
namespace {

// The table only routes the four names, so any command that is not get_current, is_registered or
// register is treated as unregister here.
Result<bridge::Json> run(const bridge::PageCall& call, LinkServiceState& state, UrlSchemeRegistrar& registrar) {
  if (call.cmd == "get_current") return state.current_reply();
  auto scheme = bridge::read_argument<std::string>(call.cmd, "protocol", call.body);
  // When the protocol argument cannot be read, the call fails before the registrar is touched.
  if (!scheme) return scheme.error();
  if (call.cmd == "is_registered") {
    auto yes = registrar.is_registered(*scheme);
    if (!yes) return yes.error();
    return bridge::Json(*yes);
  }
  return bridge::as_json(call.cmd == "register" ? registrar.register_scheme(*scheme)
                                                : registrar.unregister_scheme(*scheme));
}

}  // namespace

bridge::Service make_link_service(std::shared_ptr<LinkServiceState> state,
                                  std::shared_ptr<UrlSchemeRegistrar> registrar) {
  bridge::Service service;
  service.name = "deep-link";
  bridge::OperationTable table;
  // The shared pointers and the call are copied into the task, so the state and registrar stay
  // alive until the task has answered.
  auto spawned = [state, registrar](bridge::PageCall& call) {
    bridge::shared_async_runtime().spawn(
        [state, registrar, call] { bridge::answer(call, run(call, *state, *registrar)); });
  };
  for (const char* op : {"get_current", "register", "unregister", "is_registered"}) table.add_responding(op, spawned);
  service.handler = std::move(table).into_handler();
  return service;
}

}  // namespace skelvane::shell
