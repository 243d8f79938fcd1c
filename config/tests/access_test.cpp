/*
 * Tests the built-in access table and its pattern helpers against the exact counts, orders and
 * texts the grant build should produce. The table is built once through a function-local static
 * and shared by every test; a failed build throws in whichever test first uses it. One test
 * cross-checks the grants against the permission catalogue by resolving a capability's references
 * into call names. The rest exercise the URL and window-label matchers, the error texts for bad
 * patterns, and how grant copies share their compiled patterns.
 */
#include "config/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "config/permissions.h"
#include "skelvane/settings.h"

namespace skelvane::config {
namespace {

const AccessTable& table() {
  // If the build throws, the static is left uninitialised, so the next call to table() tries the
  // build again.
  static const AccessTable t = [] {
    auto built = build_access_table(builtin_grant_texts());
    if (!built.ok()) throw std::runtime_error(built.message());
    return std::move(built).value();
  }();
  return t;
}

// Local grants have no remote pattern, so they print as "local"; remote grants print their
// pattern's source text. This lets one expected list cover both kinds.
std::string pattern_text(const CommandGrant& g) {
  return g.caller_context.is_local() ? "local" : g.caller_context.remote->pattern_text;
}

std::string host(const char* setting, const char* rest = "") { return std::string(setting) + rest; }

TEST(AccessTable, KeysCountsAndOrder) {
  const auto& allowed = table().allowed_commands;
  ASSERT_EQ(allowed.size(), 113u);
  EXPECT_EQ(allowed.begin()->first, "open_skelvane_window");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|unminimize");
  // The build inserts in key order.
  std::vector<std::string> iterated;
  for (const auto& [key, grants] : allowed) iterated.push_back(key);
  // Besides the key set, this checks that granted_command_keys lists keys in the map's sorted
  // order. The set_difference calls in EveryGrantedCallIsACatalogueCommand depend on that order.
  EXPECT_EQ(iterated, granted_command_keys());

  size_t grants = 0, doubled = 0;
  for (const auto& [key, list] : allowed) {
    grants += list.size();
    if (is_doubled_grant_key(key)) {
      ++doubled;
      ASSERT_EQ(list.size(), 18u) << key;
      // A doubled key's list is the common nine grants twice, so each grant in the second half
      // must repeat the pattern and scope id of the grant nine places earlier.
      for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(pattern_text(list[i]), pattern_text(list[i + 9])) << key;
        EXPECT_EQ(list[i].scope_id, list[i + 9].scope_id) << key;
      }
    } else {
      EXPECT_EQ(list.size(), 9u) << key;
    }
  }
  EXPECT_EQ(doubled, 5u);
  // 5 doubled keys at 18 grants plus 108 keys at 9 grants gives 90 + 972 = 1062.
  EXPECT_EQ(grants, 1062u);
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().global_scopes.empty());
  EXPECT_TRUE(table().global_scope_cache.empty());
  EXPECT_TRUE(table().app_manifest_present);
}

TEST(AccessTable, EveryListIsTheCommonGrantList) {
  const std::vector<std::string> expected = {
      "local",
      "https://" + host(settings::game_host),
      "https://" + host(settings::game_host, "/*"),
      "https://" + host(settings::www_host),
      "https://" + host(settings::www_host, "/*"),
      "http://localhost:3000",
      "http://localhost:3000/*",
      "http://game.localhost:3000",
      "http://game.localhost:3000/*",
  };
  size_t label_patterns = 0, url_patterns = 0;
  for (const auto& [key, list] : table().allowed_commands) {
    for (size_t i = 0; i < list.size(); ++i) {
      const CommandGrant& g = list[i];
      // i % 9 lets the second half of a doubled list be checked against the same nine texts.
      EXPECT_EQ(pattern_text(g), expected[i % 9]) << key << " grant " << i;
      ASSERT_EQ(g.window_patterns.size(), 2u);
      EXPECT_EQ(g.window_patterns[0].text, "game");
      EXPECT_EQ(g.window_patterns[1].text, "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      // Only the open-URL command carries a scope, and it is scope id 1; every other grant has
      // none.
      if (key == kOpenUrlCommand)
        EXPECT_EQ(g.scope_id, std::optional<uint64_t>(1)) << key;
      else
        EXPECT_FALSE(g.scope_id) << key;
      label_patterns += g.window_patterns.size() + g.webview_patterns.size();
      url_patterns += !g.caller_context.is_local();
    }
  }
  // 2124 is 1062 grants times two window patterns. 944 is 1062 minus the 118 local grants, one in
  // every nine.
  EXPECT_EQ(label_patterns, 2124u);
  EXPECT_EQ(url_patterns, 944u);
}

TEST(AccessTable, FindGrantsMatchesKeysExactly) {
  struct Case {
    const char* key;
    size_t grants;  // 0: none
  };
  // Lookup is exact. There is no case folding, no trimming and no prefix match, and the service
  // name must match too, so a bare command under "plugin:" finds nothing. is_fullscreen is one of
  // the doubled keys, with 18 grants.
  const Case cases[] = {
      {"open_skelvane_window", 9},
      {"plugin:process|restart", 9},
      {"plugin:window|start_dragging", 9},
      {"plugin:window|is_fullscreen", 18},
      {"plugin:open_skelvane_window", 0},
      {"plugin:app|open_skelvane_window", 0},
      {"Open_skelvane_window", 0},
      {" open_skelvane_window", 0},
      {"open_skelvane_window ", 0},
      {"plugin:Window|set_size", 0},
      {"plugin:window|set_size|", 0},
      {"plugin:window|set_siz", 0},
      {"plugin:window|hide", 0},
      {"plugin:window|set_title", 0},
      {"plugin:opener|open_path", 0},
      {"plugin:deep-link|register", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    const GrantList* found = find_grants(table().allowed_commands, c.key);
    EXPECT_EQ(found ? found->size() : 0u, c.grants) << '"' << c.key << '"';
    // The denied table is empty, so every lookup there gives nullptr.
    EXPECT_EQ(find_grants(table().denied_commands, c.key), nullptr);
  }
}

TEST(AccessTable, OpenUrlScope) {
  // Scope 1 allows five url objects in this order and denies nothing. Its cache slot starts empty.
  ASSERT_EQ(table().command_scopes.size(), 1u);
  const ScopeRule& rule = table().command_scopes.at(1);
  std::vector<std::string> urls;
  for (const ScopeValue& v : rule.allow) {
    ASSERT_EQ(v.as_object().size(), 1u);
    urls.push_back(v.as_object().at("url").as_string());
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"https://" + host(settings::web_host, "/*"),
                                            "https://" + host(settings::www_host, "/*"),
                                            "https://" + host(settings::game_host, "/*"), "http://localhost:3000/*",
                                            "http://game.localhost:3000/*"}));
  EXPECT_TRUE(rule.deny.empty());
  ASSERT_EQ(table().scope_cache.size(), 1u);
  EXPECT_TRUE(table().scope_cache.at(1).empty());
}

// The call names a permission reference gives: a set ("core:default",
// "opener:default") brings its members, an entry ("opener:allow-open-url")
// the calls it allows.
void resolve(const PermissionCatalog& catalog, std::string_view reference, std::set<std::string>& calls) {
  // The split is at the last colon, so "core:window:allow-set-size" gives manifest "core:window"
  // and name "allow-set-size".
  const size_t colon = reference.rfind(':');
  ASSERT_NE(colon, std::string_view::npos) << reference;
  const std::string manifest_key(reference.substr(0, colon)), name(reference.substr(colon + 1));
  auto m = catalog.find(manifest_key);
  ASSERT_NE(m, catalog.end()) << reference;
  if (name == "default") {
    ASSERT_TRUE(m->second.default_bundle) << reference;
    for (const std::string& member : m->second.default_bundle->members)
      resolve(catalog, member.ends_with(":default") ? member : manifest_key + ":" + member, calls);
    return;
  }
  auto entry = m->second.entries.find(name);
  ASSERT_NE(entry, m->second.entries.end()) << reference;
  // The "core:" prefix is dropped from call names, so core:window's set_size becomes
  // "plugin:window|set_size". The client's own manifest keeps bare command names.
  const std::string service = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  for (const std::string& command : entry->second.allow_commands)
    calls.insert(manifest_key == kAppManifestKey ? command : "plugin:" + service + "|" + command);
}

// The grants are what a capability resolves from the catalogue: every granted
// call names a command of its manifest, and the capability below, resolved
// through the default sets, gives exactly the granted calls. So a call added
// to a default set (config/permissions.cpp) without its grant
// (config/access.cpp), or the other way round, fails here.
TEST(AccessTable, EveryGrantedCallIsACatalogueCommand) {
  const PermissionCatalog catalog = build_permission_catalog();
  for (const auto& [key, list] : table().allowed_commands) {
    std::string manifest_key = std::string(kAppManifestKey), command = key;
    if (key.starts_with("plugin:")) {
      // Reverses the naming used in resolve. A service missing from the catalogue is looked up
      // under "core:", so "plugin:window|set_size" is checked against core:window's
      // allow-set-size, which must allow exactly set_size.
      auto bar = key.find('|');
      std::string service = key.substr(7, bar - 7);
      command = key.substr(bar + 1);
      manifest_key = catalog.count(service) ? service : "core:" + service;
    }
    auto m = catalog.find(manifest_key);
    ASSERT_NE(m, catalog.end()) << key;
    auto entry = m->second.entries.find(permission_identifier("allow-", command));
    ASSERT_NE(entry, m->second.entries.end()) << key;
    EXPECT_EQ(entry->second.allow_commands, std::vector<std::string>{command}) << key;
  }
  // The built-in default sets, the opener's URL call alone (its scope is the
  // table's own), the client's command, and the window calls: the window
  // manifest's default set and twelve more.
  std::vector<std::string> capability = {
      "core:default",    "deep-link:default",     "process:default",
      "updater:default", "opener:allow-open-url", std::string(kAppManifestKey) + ":allow-open-skelvane-window"};
  for (const char* call : {"center", "close", "maximize", "minimize", "set_focus", "set_fullscreen", "set_size", "show",
                           "start_dragging", "toggle_maximize", "unmaximize", "unminimize"})
    capability.push_back("core:window:" + permission_identifier("allow-", call));
  std::set<std::string> resolved;
  for (const std::string& reference : capability) resolve(catalog, reference, resolved);
  const std::vector<std::string> granted = granted_command_keys();
  std::vector<std::string> not_granted, not_resolved;
  // Both differences need sorted inputs: std::set is sorted, and granted_command_keys was shown to
  // be sorted in KeysCountsAndOrder.
  std::set_difference(resolved.begin(), resolved.end(), granted.begin(), granted.end(),
                      std::back_inserter(not_granted));
  std::set_difference(granted.begin(), granted.end(), resolved.begin(), resolved.end(),
                      std::back_inserter(not_resolved));
  EXPECT_EQ(not_granted, std::vector<std::string>{}) << "in a default set, without a grant in config/access.cpp";
  EXPECT_EQ(not_resolved, std::vector<std::string>{}) << "granted, in no default set of config/permissions.cpp";
}

TEST(GrantPatterns, RemotePatternsMatchTheseUrls) {
  const GrantList& list = *find_grants(table().allowed_commands, "plugin:window|set_size");
  const std::string game = settings::game_host, www = settings::www_host;
  struct Case {
    std::string url;
    std::vector<int> admitted;  // remote patterns 1..8 in stored order
  };
  // Index 0 is the local grant, so remote patterns run 1 to 8: 1 and 2 game, 3 and 4 www, 5 and 6
  // localhost:3000, 7 and 8 game.localhost:3000. The cases expect query, fragment, user info and
  // an explicit 443 to be ignored, and scheme and host to be matched without regard to case.
  // Subdomains, other ports, other schemes and the web host are refused.
  const Case cases[] = {
      {"https://" + game, {1, 2}},
      {"https://" + game + "/launcher?x=1#top", {1, 2}},
      {"https://" + game + ":443/launcher", {1, 2}},
      {"https://" + game + ":8443/launcher", {}},
      {"http://" + game + "/launcher", {}},
      {"https://sub." + game + "/launcher", {}},
      {"https://user:secret@" + game + "/launcher", {1, 2}},
      {"HTTPS://" +
           [&] {
             std::string s = game;
             for (char& c : s) c = static_cast<char>(std::toupper(c));
             return s;
           }() +
           "/launcher",
       {1, 2}},
      {"https://" + www + "/shop", {3, 4}},
      {"http://localhost:3000/launcher", {5, 6}},
      {"http://localhost/launcher", {}},
      {"http://localhost:80/launcher", {}},
      {"http://localhost:3001/", {}},
      {"https://localhost:3000/launcher", {}},
      {"http://127.0.0.1:3000/launcher", {}},
      {"http://game.localhost:3000/play?room=1#x", {7, 8}},
      {"https://" + std::string(settings::web_host) + "/", {}},
  };
  for (const Case& c : cases) {
    auto page = url::parse(c.url);
    ASSERT_TRUE(page.ok()) << c.url;
    std::vector<int> admitted;
    for (int i = 1; i <= 8; ++i)
      if (match_url_pattern(list[i].caller_context.remote->url_pattern, *page)) admitted.push_back(i);
    EXPECT_EQ(admitted, c.admitted) << c.url;
  }
}

TEST(GrantPatterns, WindowLabelsMatchWholeAndCaseSensitive) {
  // The front grant's two window patterns are the texts "game" and "main"; every grant in the
  // table has the same two.
  const CommandGrant& grant = find_grants(table().allowed_commands, "plugin:window|set_size")->front();
  auto admits = [&](std::string_view label) {
    return std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                       [&](const LabelPattern& p) { return match_label_pattern(p, label); });
  };
  for (const char* label : {"game", "main"}) EXPECT_TRUE(admits(label)) << label;
  // Labels must match whole and with exact case: no prefix, suffix, trimming or case folding.
  for (const char* label : {"Game", "MAIN", "game2", "main/x", "mai", "", " main"})
    EXPECT_FALSE(admits(label)) << label;
}

TEST(GrantPatterns, BadBuiltInTextsFailTheBuild) {
  struct Case {
    const char* label;   // replaces "main" when set
    const char* remote;  // replaces the first remote pattern when set
  };
  const Case cases[] = {
      {"a***", nullptr},
      {"a**", nullptr},
      {"[ab", nullptr},
      {nullptr, "play.skelvane.gg"},
  };
  // Each case changes one built-in text. The build must fail, and its message must quote the
  // offending text so the bad entry can be found.
  for (const Case& c : cases) {
    GrantTexts texts = builtin_grant_texts();
    if (c.label) texts.window_patterns[1] = c.label;
    if (c.remote) texts.remote_page_patterns[0] = c.remote;
    auto built = build_access_table(texts);
    ASSERT_FALSE(built.ok()) << (c.label ? c.label : c.remote);
    EXPECT_NE(built.message().find(c.label ? c.label : c.remote), std::string::npos) << built.message();
  }
  // The label compiler's own messages tell a run of three stars apart from a two-star wildcard
  // that is not a whole path component.
  auto star3 = compile_label_pattern("a***");
  ASSERT_FALSE(star3.ok());
  EXPECT_NE(star3.message().find("wildcards are either regular `*` or recursive `**`"), std::string::npos);
  auto recursive = compile_label_pattern("a**");
  ASSERT_FALSE(recursive.ok());
  EXPECT_NE(recursive.message().find("recursive wildcards must form a single path component"), std::string::npos);
}

TEST(GrantPatterns, CopiesShareTheCompiledPatterns) {
  const GrantList& list = *find_grants(table().allowed_commands, "plugin:window|set_size");
  CommandGrant copy = list[3];
  // A copy holds compiled window patterns equal to the original's, while the remote pattern text
  // is a separate string with the same content.
  EXPECT_EQ(copy.window_patterns[0].compiled, list[3].window_patterns[0].compiled);
  EXPECT_EQ(copy.caller_context.remote->pattern_text, list[3].caller_context.remote->pattern_text);
  EXPECT_NE(&copy.caller_context.remote->pattern_text, &list[3].caller_context.remote->pattern_text);
}

}  // namespace
}  // namespace skelvane::config
