// The page-call admission rule: which origin class a calling page has, which
// grants of the access table admit a call, and what the dispatcher does with
// the result. Plus the access state (the access lock over the capability
// tables) and the scope look-ups of admitted commands.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/access.h"
#include "config/fatal.h"
#include "config/permissions.h"
#include "config/scope.h"
#include "platform/common/result.h"
#include "platform/url/url.h"

namespace skelvane::bridge {

using config::CommandGrant;

struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<url::Url> url;  // Remote only: the page URL

  static PageOrigin local() { return {}; }
  static PageOrigin remote(url::Url page_url) { return {Kind::Remote, std::move(page_url)}; }
  bool is_local() const { return kind == Kind::Local; }
};

// The shell's own page origin: "http://" (or "https://" for an https page)
// followed by the shell's origin name and ".localhost".
std::string own_origin_url(bool https);

// An http or https address on the shell's own origin name, at any port: both
// hosts answer every such request themselves (no page of the client is
// there), so no other server can stand in for the own origin.
bool is_own_origin(const url::Url& address);
// The shell's own origin name as an address's host, also with the root's
// trailing dot, which names the same host: no one but the shell may answer
// there, whatever the scheme or port.
bool is_own_origin_host(std::string_view hostname);

// Local: the shell's own origin at any port, or the scheme, host and port of
// `base_page_url`; every other page is remote.
PageOrigin classify_page_origin(const url::Url& page_url, const url::Url& base_page_url);

// The grants that admit the call, copies in stored order; empty when the call
// is not admitted. The name is the key exactly as sent.
std::vector<CommandGrant> authorize_page_call(const config::AccessTable& table, std::string_view call_name,
                                              std::string_view window_label, std::string_view webview_label,
                                              const PageOrigin& origin);

// "Command <name> not allowed by ACL", the name exactly as sent.
std::string refusal_text(std::string_view call_name);

struct CallDecision {
  enum class Kind { Route, Refuse };
  Kind kind = Kind::Refuse;
  // Route: the admitted grants, or none for a call routed without them.
  std::optional<std::vector<CommandGrant>> grants;
  std::string refusal;  // Refuse: the text the page receives
  bool routed() const { return kind == Kind::Route; }
};

// The dispatcher's decision after admission (the access lock released).
CallDecision decide_page_call(bool app_manifest_present, const PageOrigin& origin, std::string_view call_name,
                              std::vector<CommandGrant> admitted, std::string_view channel_fetch_command);

// The service whose global scope applies to a call: the name between
// "plugin:" and the first "|", or "__app-acl__" for the client's own commands.
std::string scope_service_name(std::string_view call_name);

// The capability tables behind the access lock, for the life of the process.
// The four tables never change; the scope caches fill under the lock.
class AccessState {
 public:
  AccessState(config::PermissionCatalog catalog, config::AccessTable table)
      : catalog_(std::move(catalog)), table_(std::move(table)) {}
  AccessState(const AccessState&) = delete;
  AccessState& operator=(const AccessState&) = delete;

  // Runs `f(table)` with the access lock held.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(table_);
  }

  // One admission: under the access lock the grants are collected and the
  // app-manifest flag is read; `read_window_label()` runs inside it (the
  // window's own lock nests in the access lock). The decision is made after
  // the lock is released.
  template <class ReadWindowLabel>
  CallDecision admit(std::string_view call_name, ReadWindowLabel&& read_window_label, std::string_view webview_label,
                     const PageOrigin& origin, std::string_view channel_fetch_command) {
    std::vector<CommandGrant> grants;
    bool app_manifest_present;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const std::string window_label(read_window_label());
      grants = authorize_page_call(table_, call_name, window_label, webview_label, origin);
      app_manifest_present = table_.app_manifest_present;
    }
    return decide_page_call(app_manifest_present, origin, call_name, std::move(grants), channel_fetch_command);
  }

  CallDecision admit(std::string_view call_name, std::string_view window_label, std::string_view webview_label,
                     const PageOrigin& origin, std::string_view channel_fetch_command) {
    return admit(
        call_name, [window_label] { return window_label; }, webview_label, origin, channel_fetch_command);
  }

  // Kept for the life of the process; nothing reads it after start.
  const config::PermissionCatalog& catalog() const { return catalog_; }

 private:
  std::mutex mutex_;
  config::PermissionCatalog catalog_;
  config::AccessTable table_;
};

inline constexpr std::string_view kScopeErrorPrefix = "error deserializing scope: ";

// The command scope of an admitted call: for every grant that carries a scope
// id (in list order, repeats kept) that scope converted into E, converted at
// most once per entry type under the access lock and shared afterwards.
// An empty span (a call routed without grants) reads nothing.
template <config::ScopeEntry E>
Result<config::TypedScope<E>> resolve_command_scope(AccessState& state, std::span<const CommandGrant> grants) {
  config::TypedScope<E> out;
  for (const CommandGrant& grant : grants) {
    if (!grant.scope_id) continue;
    const uint64_t id = *grant.scope_id;
    Result<std::shared_ptr<const config::TypedScope<E>>> scope =
        state.locked([id](config::AccessTable& table) -> Result<std::shared_ptr<const config::TypedScope<E>>> {
          auto store = table.scope_cache.find(id);
          auto rule = table.command_scopes.find(id);
          if (store == table.scope_cache.end() || rule == table.command_scopes.end())
            config::fatal_stop("missing command scope for key " + std::to_string(id));
          if (auto hit = store->second.find(typeid(E)); hit != store->second.end())
            return std::static_pointer_cast<const config::TypedScope<E>>(hit->second);
          auto converted = config::convert_scope<E>(rule->second);
          if (!converted.ok()) return Error{std::string(kScopeErrorPrefix) + converted.message()};
          auto shared = std::make_shared<const config::TypedScope<E>>(std::move(converted).value());
          store->second.emplace(typeid(E), shared);
          return shared;
        });
    if (!scope.ok()) return scope.error();
    const config::TypedScope<E>& typed = **scope;
    out.allow.insert(out.allow.end(), typed.allow.begin(), typed.allow.end());
    out.deny.insert(out.deny.end(), typed.deny.begin(), typed.deny.end());
  }
  return out;
}

// The global scope of `service` ("__app-acl__" for the client's own commands)
// converted into E; two empty lists when the service has none. Cached per
// service and entry type.
template <config::ScopeEntry E>
Result<config::TypedScope<E>> resolve_global_scope(AccessState& state, std::string_view service) {
  Result<std::shared_ptr<const config::TypedScope<E>>> scope =
      state.locked([service](config::AccessTable& table) -> Result<std::shared_ptr<const config::TypedScope<E>>> {
        std::pair<std::string, std::type_index> key{std::string(service), typeid(E)};
        if (auto hit = table.global_scope_cache.find(key); hit != table.global_scope_cache.end())
          return std::static_pointer_cast<const config::TypedScope<E>>(hit->second);
        config::TypedScope<E> typed;
        if (auto rule = table.global_scopes.find(service); rule != table.global_scopes.end()) {
          auto converted = config::convert_scope<E>(rule->second);
          if (!converted.ok()) return Error{std::string(kScopeErrorPrefix) + converted.message()};
          typed = std::move(converted).value();
        }
        auto shared = std::make_shared<const config::TypedScope<E>>(std::move(typed));
        table.global_scope_cache.emplace(std::move(key), shared);
        return shared;
      });
  if (!scope.ok()) return scope.error();
  return **scope;
}

}  // namespace skelvane::bridge
