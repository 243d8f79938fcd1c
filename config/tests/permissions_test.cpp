/*
 * Checks the permission catalog returned by build_permission_catalog, a map from manifest key to
 * PluginPermissions that iterates in byte order. The tests fix the number of entries and default
 * members in each manifest. They check the allow-/deny- naming rule of service entries, the
 * declared order of default sets, the one entry that carries a scope, and identifiers shared
 * between manifests. They also check that the insertion helpers hand back the entry they replace.
 * All tests read one shared catalog through the helpers below.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace skelvane::config {
namespace {

// Built once on first use as a function-local static and shared by every test; the tests only read
// it.
const PermissionCatalog& catalog() {
  static const PermissionCatalog c = build_permission_catalog();
  return c;
}

const PluginPermissions& manifest(std::string_view key) {
  auto it = catalog().find(key);
  // Throws rather than returning end(), so a missing key fails the test with its name instead of
  // dereferencing end().
  if (it == catalog().end()) throw std::runtime_error("no manifest " + std::string(key));
  return it->second;
}

std::vector<std::string> members(std::string_view key) {
  const auto& m = manifest(key);
  // An absent default bundle reads as no members, so "__app-acl__" counts zero.
  return m.default_bundle ? m.default_bundle->members : std::vector<std::string>{};
}

// The iterator advances alongside the rows, so the row order also checks the map order;
// "__app-acl__" comes first because '_' sorts before lowercase letters.
TEST(PermissionCatalog, FifteenManifestsInByteOrderWith358Entries) {
  struct Row {
    const char* key;
    size_t entries;
    size_t default_members;
  };
  const Row rows[] = {
      {"__app-acl__", 1, 0}, {"core", 0, 9},          {"core:app", 32, 8},      {"core:event", 8, 4},
      {"core:image", 10, 5}, {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1},
      {"core:tray", 24, 12}, {"core:webview", 36, 4}, {"core:window", 158, 28}, {"deep-link", 8, 1},
      {"opener", 7, 3},      {"process", 4, 2},       {"updater", 8, 4},
  };
  ASSERT_EQ(catalog().size(), std::size(rows));
  size_t total = 0;
  auto it = catalog().begin();
  for (const Row& row : rows) {
    EXPECT_EQ(it->first, row.key);
    EXPECT_EQ(it->second.entries.size(), row.entries) << row.key;
    EXPECT_EQ(members(row.key).size(), row.default_members) << row.key;
    EXPECT_TRUE(it->second.named_bundles.empty()) << row.key;
    EXPECT_FALSE(it->second.global_scope_schema) << row.key;
    total += it->second.entries.size();
    ++it;
  }
  // The sum of the entries column: 1 + 0 + 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 8 + 7 + 4 +
  // 8 = 358.
  EXPECT_EQ(total, 358u);
}

TEST(PermissionCatalog, EveryServiceEntryFollowsTheNamingRule) {
  for (const auto& [key, m] : catalog()) {
    // These two do not follow the rule: one has a lone allow- entry, the other has no entries at
    // all.
    if (key == "__app-acl__" || key == "core") continue;
    std::set<std::string> allowed, denied;
    bool seen_deny = false;
    for (const auto& [id, entry] : m.entries) {
      EXPECT_EQ(id, entry.identifier);
      EXPECT_FALSE(entry.description || entry.deny_scope || entry.platforms || entry.revision) << key << " " << id;
      // The scoped entry names no command, so it is exempt from the rule.
      if (id == "allow-default-urls") continue;
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << key << " " << id;
      // In byte order "allow-" sorts before "deny-", so every allow- entry must come before the
      // first deny- entry.
      EXPECT_FALSE(allow && seen_deny) << "allow- after deny- in " << key;
      seen_deny = seen_deny || !allow;
      const auto& commands = allow ? entry.allow_commands : entry.deny_commands;
      ASSERT_EQ(commands.size(), 1u) << key << " " << id;
      EXPECT_TRUE((allow ? entry.deny_commands : entry.allow_commands).empty()) << key << " " << id;
      // The identifier is rebuilt from the prefix and the command; for example "set_size" gives
      // "allow-set-size".
      EXPECT_EQ(permission_identifier(allow ? "allow-" : "deny-", commands[0]), id);
      EXPECT_EQ(commands[0].find('-'), std::string::npos) << "commands keep underscores: " << commands[0];
      EXPECT_FALSE(entry.allow_scope) << key << " " << id;
      (allow ? allowed : denied).insert(commands[0]);
    }
    // Every command that has an allow- entry also has a deny- entry, and the reverse.
    EXPECT_EQ(allowed, denied) << key;
    // A default set names allow- entries of its own manifest.
    for (const auto& member : members(key)) {
      EXPECT_TRUE(m.entries.count(member)) << key << " " << member;
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
    }
    // Dereferenced without a check, so every service manifest must have a default bundle.
    EXPECT_EQ(m.default_bundle->identifier, "default");
    EXPECT_EQ(m.default_bundle->description, "");
    EXPECT_FALSE(m.named_bundles.count("default"));
  }
}

TEST(PermissionCatalog, ClientAndCoreManifests) {
  // This manifest has one allow- entry and no matching deny- entry.
  const auto& app = manifest("__app-acl__");
  EXPECT_FALSE(app.default_bundle);  // absent, not empty
  ASSERT_EQ(app.entries.size(), 1u);
  const auto& entry = app.entries.at("allow-open-skelvane-window");
  EXPECT_EQ(entry.allow_commands, std::vector<std::string>{"open_skelvane_window"});
  EXPECT_TRUE(entry.deny_commands.empty());
  EXPECT_FALSE(app.entries.count("deny-open-skelvane-window"));

  EXPECT_TRUE(manifest("core").entries.empty());
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  for (const auto& ref : members("core")) {
    // Cuts the ":default" suffix to reach the manifest key, so "core:window:default" becomes
    // "core:window".
    auto key = ref.substr(0, ref.size() - std::string(":default").size());
    EXPECT_TRUE(manifest(key).default_bundle) << ref;
  }
}

// Default members keep the order they were declared in, not byte order; core:event starts with
// "allow-listen" although "allow-emit-to" sorts before it.
TEST(PermissionCatalog, DefaultSetsKeepTheirDeclaredOrder) {
  struct Row {
    const char* key;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"core:app", "allow-version", "allow-supports-multiple-windows"},
      {"core:event", "allow-listen", "allow-emit-to"},
      {"core:path", "allow-resolve-directory", "allow-is-absolute"},
      {"core:menu", "allow-new", "allow-set-icon"},
      {"core:tray", "allow-new", "allow-set-show-menu-on-left-click"},
      {"core:webview", "allow-get-all-webviews", "allow-internal-toggle-devtools"},
      {"core:window", "allow-get-all-windows", "allow-internal-toggle-maximize"},
      {"opener", "allow-open-url", "allow-default-urls"},
  };
  for (const Row& row : rows) {
    auto m = members(row.key);
    ASSERT_FALSE(m.empty()) << row.key;
    EXPECT_EQ(m.front(), row.first) << row.key;
    EXPECT_EQ(m.back(), row.last) << row.key;
  }
  EXPECT_EQ(members("core:window")[6], "allow-is-fullscreen");
  // The member is derived from kShellVersionCall, so it follows that constant.
  EXPECT_EQ(members("core:app")[2], permission_identifier("allow-", kShellVersionCall));
  EXPECT_EQ(members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(members("deep-link"), std::vector<std::string>{"allow-get-current"});
  EXPECT_EQ(members("process"), (std::vector<std::string>{"allow-exit", "allow-restart"}));

  // Sets that hold every allow- entry of their manifest, and those that do not.
  for (const char* key :
       {"core:event", "core:image", "core:menu", "core:path", "core:resources", "core:tray", "process", "updater"}) {
    size_t allows = 0;
    // The bool adds 1 for each allow- identifier.
    for (const auto& [id, e] : manifest(key).entries) allows += id.starts_with("allow-");
    EXPECT_EQ(members(key).size(), allows) << key;
  }
  // The core:window default set leaves out several allow- entries.
  auto window = members("core:window");
  for (const char* absent : {"allow-show", "allow-close", "allow-set-size", "allow-start-dragging"})
    EXPECT_EQ(std::find(window.begin(), window.end(), absent), window.end()) << absent;
  auto opener = members("opener");
  EXPECT_EQ(std::find(opener.begin(), opener.end(), "allow-open-path"), opener.end());
}

TEST(PermissionCatalog, WindowManifestEntries) {
  const auto& entries = manifest("core:window").entries;
  EXPECT_EQ(entries.at("allow-set-size").allow_commands, std::vector<std::string>{"set_size"});
  EXPECT_TRUE(entries.at("allow-set-size").deny_commands.empty());
  EXPECT_EQ(entries.at("deny-set-size").deny_commands, std::vector<std::string>{"set_size"});
  EXPECT_TRUE(entries.at("deny-set-size").allow_commands.empty());
  EXPECT_TRUE(entries.count("allow-set-fullscreen-on-monitor") && entries.count("deny-set-fullscreen-on-monitor"));
  // Lookups use only the hyphenated identifier; the underscored command name and mixed spellings
  // find nothing.
  for (const char* missing : {"set_size", "allow-set_size", "allow_set_size", "default"})
    EXPECT_FALSE(entries.count(missing)) << missing;
  // Byte order within one prefix.
  std::vector<std::string> menu;
  for (const auto& [id, e] : manifest("core:menu").entries)
    if (id.starts_with("allow-set-as-")) menu.push_back(id);
  // "window-menu" sorts before "windows-menu" because '-' is a lower byte than 's'.
  EXPECT_EQ(menu, (std::vector<std::string>{"allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp",
                                            "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"}));
}

TEST(PermissionCatalog, OpenerDefaultUrlsIsTheOnlyScopedEntry) {
  const auto& entry = manifest("opener").entries.at("allow-default-urls");
  EXPECT_TRUE(entry.allow_commands.empty());
  EXPECT_TRUE(entry.deny_commands.empty());
  EXPECT_FALSE(entry.deny_scope);
  ASSERT_TRUE(entry.allow_scope);
  std::vector<std::string> urls;
  // Each scope value must be an object whose only member is a string named "url".
  for (const ScopeValue& v : *entry.allow_scope) {
    ASSERT_EQ(v.kind(), ScopeValue::Kind::Object);
    ASSERT_EQ(v.as_object().size(), 1u);
    ASSERT_EQ(v.as_object().at("url").kind(), ScopeValue::Kind::String);
    urls.push_back(v.as_object().at("url").as_string());
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_FALSE(manifest("opener").entries.count("deny-default-urls"));
  // "allow-default-urls" is the first opener entry in byte order.
  EXPECT_EQ(manifest("opener").entries.begin()->first, "allow-default-urls");

  size_t scoped = 0;
  for (const auto& [key, m] : catalog())
    for (const auto& [id, e] : m.entries) scoped += e.allow_scope.has_value() || e.deny_scope.has_value();
  EXPECT_EQ(scoped, 1u);
}

TEST(PermissionCatalog, IdentifiersRepeatAcrossManifests) {
  struct Row {
    const char* id;
    std::vector<std::string> manifests;
  };
  const Row rows[] = {
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-exit", {"core:app", "process"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> found;
    for (const auto& [key, m] : catalog())
      if (m.entries.count(row.id)) found.push_back(key);
    // Manifests are found in catalog byte order, so the expected lists are written in that order.
    EXPECT_EQ(found, row.manifests) << row.id;
  }
}

TEST(PermissionCatalog, InsertsHandBackWhatTheyReplace) {
  PermissionEntries entries;
  PermissionEntry a{"allow-x", std::nullopt, {"x"}, {}, std::nullopt, std::nullopt, std::nullopt, 0};
  // The first insert of an identifier returns nothing; a later insert returns the entry it
  // replaced, and the map keeps the new one.
  EXPECT_FALSE(add_permission_entry(entries, "allow-x", a));
  PermissionEntry b = a;
  b.description = "second";
  auto earlier = add_permission_entry(entries, "allow-x", b);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(*earlier, a);
  EXPECT_EQ(entries.at("allow-x"), b);

  PermissionCatalog c;
  // Adding the same key twice reports the second add and leaves a single manifest.
  EXPECT_FALSE(add_plugin_permissions(c, "k", PluginPermissions{}));
  EXPECT_TRUE(add_plugin_permissions(c, "k", PluginPermissions{}));
  EXPECT_EQ(c.size(), 1u);
}

}  // namespace
}  // namespace skelvane::config
