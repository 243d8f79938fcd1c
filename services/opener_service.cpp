#include "services/opener_service.h"

#include "bridge/core/args.h"
#include "bridge/core/runtime.h"
#include "services/opener.h"

namespace skelvane::services {
namespace {

std::span<const config::CommandGrant> grants_of(const bridge::PageCall& call) {
  if (auto* grants = std::any_cast<std::vector<config::CommandGrant>>(&call.grants)) return *grants;
  return {};
}

void open_url(bridge::AccessState& access, const UrlOpener& open, const bridge::PageCall& call) {
  auto command = bridge::resolve_command_scope<OpenerScopeEntry>(access, grants_of(call));
  if (!command) return (void)call.reject(command.message());
  auto global = bridge::resolve_global_scope<OpenerScopeEntry>(access, "opener");
  if (!global) return (void)call.reject(global.message());
  auto url = bridge::read_argument<std::string>("open_url", "url", call.body);
  if (!url) return (void)call.reject(url.message());
  auto with = bridge::read_optional_argument<std::string>("open_url", "with", call.body);
  if (!with) return (void)call.reject(with.message());
  // The text exactly as received: no parsing, no normalising.
  bool allowed = is_url_allowed(config::join_scope_lists(command->allow, global->allow),
                                config::join_scope_lists(command->deny, global->deny), *url, *with);
  if (!allowed) return (void)call.reject(not_allowed_text(*url, *with));
  auto opened = open(*url, *with);
  if (!opened) return (void)call.reject(opened.message());
  call.resolve(nullptr);
}

}  // namespace

bridge::Service make_opener_service(bridge::AccessState& access, UrlOpener open) {
  bridge::Service service;
  service.name = "opener";
  service.handler = [&access, open = std::move(open)](bridge::PageCall& call) {
    if (call.cmd != "open_url") return false;
    bridge::shared_async_runtime().spawn([&access, open, call] { open_url(access, open, call); });
    return true;
  };
  return service;
}

}  // namespace skelvane::services
