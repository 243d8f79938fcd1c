/*
 * Builds the "opener" service, which has a single operation, open_url. Each call is handed to the
 * shared async runtime. There, open_url resolves the command scope from the call's grants and the
 * global "opener" scope, and reads "url" and an optional "with" from the body. It checks the URL
 * against the joined allow and deny lists before calling the UrlOpener. The result, or the
 * refusal, goes back to the page through bridge::answer.
 */
#include "services/opener_service.h"

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "bridge/core/runtime.h"
#include "services/opener.h"

namespace skelvane::services {
namespace {

std::span<const config::CommandGrant> grants_of(const bridge::PageCall& call) {
  // grants is a std::any; when it does not hold a vector of CommandGrant the span is empty, and
  // only the global scope decides.
  if (auto* grants = std::any_cast<std::vector<config::CommandGrant>>(&call.grants)) return *grants;
  return {};
}

Result<bridge::Json> open_url(bridge::AccessState& access, const UrlOpener& open, const bridge::PageCall& call) {
  auto command = bridge::resolve_command_scope<OpenerScopeEntry>(access, grants_of(call));
  if (!command) return command.error();
  auto global = bridge::resolve_global_scope<OpenerScopeEntry>(access, "opener");
  if (!global) return global.error();
  auto url = bridge::read_argument<std::string>("open_url", "url", call.body);
  if (!url) return url.error();
  auto with = bridge::read_optional_argument<std::string>("open_url", "with", call.body);
  if (!with) return with.error();
  // The text exactly as received: no parsing, no normalising.
  bool allowed = is_url_allowed(config::join_scope_lists(command->allow, global->allow),
                                config::join_scope_lists(command->deny, global->deny), *url, *with);
  // The refusal names the URL and, when given, the program, so the page sees exactly what was
  // refused.
  if (!allowed) return Error{not_allowed_text(*url, *with)};
  return bridge::as_json(open(*url, *with));
}

}  // namespace

bridge::Service make_opener_service(bridge::AccessState& access, UrlOpener open) {
  bridge::Service service;
  service.name = "opener";
  bridge::OperationTable table;
  // access is captured by reference, so the AccessState must outlive the service; open and the
  // call are captured by value into each spawned task.
  table.add_responding("open_url", [&access, open = std::move(open)](bridge::PageCall& call) {
    bridge::shared_async_runtime().spawn([&access, open, call] { bridge::answer(call, open_url(access, open, call)); });
  });
  service.handler = std::move(table).into_handler();
  return service;
}

}  // namespace skelvane::services
