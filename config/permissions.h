// The permission catalogue: every permission a capability could grant for the
// client's own command and the page-callable services, with each service's
// default set. Fixed data, built once at start; admission never reads it (the
// access table holds the resolved grants).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json.h"
#include "config/scope.h"

namespace skelvane::config {

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<ScopeValue>> allow_scope;
  std::optional<std::vector<ScopeValue>> deny_scope;
  std::optional<std::vector<uint8_t>> platforms;
  uint64_t revision = 0;  // 0: none
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

struct PermissionBundle {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // declared order
  friend bool operator==(const PermissionBundle&, const PermissionBundle&) = default;
};

// Keyed maps compare keys byte by byte.
using PermissionEntries = std::map<std::string, PermissionEntry, std::less<>>;

struct PluginPermissions {
  std::optional<PermissionBundle> default_bundle;
  PermissionEntries entries;
  std::map<std::string, PermissionBundle, std::less<>> named_bundles;
  std::optional<Json> global_scope_schema;
};

using PermissionCatalog = std::map<std::string, PluginPermissions, std::less<>>;

// Inserts under `identifier`; gives back the entry stored there before.
std::optional<PermissionEntry> add_permission_entry(PermissionEntries& entries, std::string identifier,
                                                    PermissionEntry entry);
// Inserts under `key`; gives back the manifest stored there before.
std::optional<PluginPermissions> add_plugin_permissions(PermissionCatalog& catalog, std::string key,
                                                        PluginPermissions manifest);

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The app service's operation that answers the shell's own version text.
inline constexpr std::string_view kShellVersionCall = "shell_version";

// The client's own manifest key; also the service name of its global scope.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Every manifest of the client and the services, with their entries.
PermissionCatalog build_permission_catalog();

}  // namespace skelvane::config
