// The access table: for every call name a page may make, the grants that can
// admit it (origin class, window and web-view label patterns, scope id), plus
// the command and global scopes and their caches. Built once; afterwards only
// the two caches change, under the access lock of the shell's access state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "config/patterns.h"
#include "config/scope.h"
#include "platform/common/result.h"

namespace skelvane::config {

struct CallerContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<RemotePattern> remote;  // Remote only

  static CallerContext local() { return {}; }
  static CallerContext remote_context(RemotePattern pattern) { return {Kind::Remote, std::move(pattern)}; }
  bool is_local() const { return kind == Kind::Local; }
};

struct CommandGrant {
  CallerContext caller_context;
  std::vector<LabelPattern> window_patterns;   // against the calling web view's window label
  std::vector<LabelPattern> webview_patterns;  // against the calling web view's own label
  std::optional<uint64_t> scope_id;
};

using GrantList = std::vector<CommandGrant>;
// Call name -> grants in stored order; names compare byte by byte, exactly.
using CommandTable = std::map<std::string, GrantList, std::less<>>;

struct AccessTable {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<uint64_t, ScopeRule> command_scopes;
  std::map<std::string, ScopeRule, std::less<>> global_scopes;  // "__app-acl__": the client's own commands
  // Converted scopes, filled on first use under the access lock.
  std::map<uint64_t, ScopeStore> scope_cache;
  std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> global_scope_cache;
  // The permission catalogue holds the client's own manifest.
  bool app_manifest_present = false;
};

// Inserts (or replaces) a key's grant list.
void add_command_grants(CommandTable& table, std::string key, GrantList grants);
// The list stored under exactly `key`, or null.
const GrantList* find_grants(const CommandTable& table, std::string_view key);

inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
inline constexpr uint64_t kOpenUrlScopeId = 1;

// The texts the built-in table is made of.
struct GrantTexts {
  std::vector<std::string> window_patterns;       // "game", "main"
  std::vector<std::string> remote_page_patterns;  // the eight remote grant patterns, in stored order
  std::vector<std::string> open_url_allow_list;   // the five "url" values of scope 1
};
GrantTexts builtin_grant_texts();

// The granted call names, in key order.
std::vector<std::string> granted_command_keys();
// The keys whose list holds the nine grants twice.
bool is_doubled_grant_key(std::string_view key);

// The table for `texts`; an error carries the pattern compiler's message and
// the text that failed.
Result<AccessTable> build_access_table(const GrantTexts& texts);

}  // namespace skelvane::config
