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
  CallerContext callerContext;
  std::vector<LabelPattern> windowPatterns;   // against the calling web view's window label
  std::vector<LabelPattern> webviewPatterns;  // against the calling web view's own label
  std::optional<uint64_t> scopeId;
};

using GrantList = std::vector<CommandGrant>;
// Call name -> grants in stored order; names compare byte by byte, exactly.
using CommandTable = std::map<std::string, GrantList, std::less<>>;

struct AccessTable {
  CommandTable allowedCommands;
  CommandTable deniedCommands;
  std::map<uint64_t, ScopeRule> commandScopes;
  std::map<std::string, ScopeRule, std::less<>> globalScopes;  // "__app-acl__": the client's own commands
  // Converted scopes, filled on first use under the access lock.
  std::map<uint64_t, ScopeStore> scopeCache;
  std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> globalScopeCache;
  // The permission catalogue holds the client's own manifest.
  bool appManifestPresent = false;
  bool hasAppManifest() const { return appManifestPresent; }
};

// Inserts (or replaces) a key's grant list.
void add_command_grants(CommandTable& table, std::string key, GrantList grants);
// The list stored under exactly `key`, or null.
const GrantList* find_grants(const CommandTable& table, std::string_view key);

inline constexpr std::string_view open_skelvane_window_command = "open_skelvane_window";
inline constexpr std::string_view open_url_command = "plugin:opener|open_url";
inline constexpr uint64_t open_url_scope_id = 1;

// The texts the built-in table is made of.
struct GrantTexts {
  std::vector<std::string> windowPatterns;     // "game", "main"
  std::vector<std::string> remotePagePatterns; // the eight remote grant patterns, in stored order
  std::vector<std::string> openUrlAllowList;   // the five "url" values of scope 1
};
GrantTexts builtin_grant_texts();

// The 113 granted call names, in key order.
std::vector<std::string> granted_command_keys();
// The keys whose list holds the nine grants twice.
bool is_doubled_grant_key(std::string_view key);

// The table for `texts`; an error carries the pattern compiler's message and
// the text that failed.
Result<AccessTable> build_access_table(const GrantTexts& texts);

}  // namespace skelvane::config
