/*
 * Checks the admission rules against the built-in access table: origin classification, own-origin
 * addresses, which grants admit each call, how decide_page_call routes or refuses,
 * AccessState::admit, service names for global scopes, and how the scope resolvers convert, cache
 * and fail. Pages are classified against a fixed https base page on the game host. The shared
 * table is built once from the built-in grant texts. Scope tests count conversions through static
 * counters on two entry types, and each Scopes fixture resets them.
 */
#include "bridge/admission/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "config/app_context.h"
#include "skelvane/settings.h"

namespace skelvane::bridge {
namespace {

const std::string game = settings::game_host;
const std::string www = settings::www_host;
const std::string web = settings::web_host;
// Built the same way as own_origin_host, so expected own-origin addresses can be written directly.
const std::string own = std::string(settings::shell_protocol) + ".localhost";

url::Url parse(const std::string& text) {
  auto u = url::parse(text);
  // Throws so that a mistyped case fails the test instead of passing an unparsed URL on.
  if (!u.ok()) throw std::runtime_error("bad test URL " + text + ": " + u.message());
  return std::move(u).value();
}

const url::Url& base_page() {
  static const url::Url base = parse("https://" + game + "/launcher");
  return base;
}

const config::AccessTable& table() {
  // Built once and shared read-only; the test that adds deny grants builds its own copy instead.
  static const config::AccessTable t = std::move(config::build_access_table(config::builtin_grant_texts())).value();
  return t;
}

std::string upper(std::string s) {
  // The unsigned char cast keeps toupper defined for bytes above 127. It is used to show that host
  // and scheme comparisons ignore case after parsing.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

PageOrigin origin_of(const std::string& page) { return classify_page_origin(parse(page), base_page()); }

TEST(PageOrigin, Classification) {
  struct Case {
    std::string page;
    bool local;
  };
  // The base page is https on the game host at the default port. Because of that, an explicit
  // :443, other paths, queries and user info stay local, while port 8443, http, a subdomain or
  // other hosts are remote. The own origin is local at any port over http or https, but not under
  // ftp or as a scheme.
  const Case cases[] = {
      {"https://" + game + "/launcher", true},
      {"https://" + game, true},
      {"https://" + game + ":443/play", true},
      {"https://" + game + "/other/path?q=1#frag", true},
      {"https://user:secret@" + game + "/x", true},
      {"HTTPS://" + upper(game) + "/Launcher", true},
      {"https://" + game + ":8443/play", false},
      {"http://" + game + "/play", false},
      {"https://sub." + game + "/", false},
      {"https://" + www + "/shop", false},
      {"https://" + web + "/", false},
      {"http://localhost:3000/launcher", false},
      {"http://game.localhost:3000/play", false},
      {"http://127.0.0.1:3000/", false},
      {"http://" + own + "/", true},
      {"https://" + own + "/index.html", true},
      {"http://" + own + ":8080/x", true},
      {"https://" + own + ":1/", true},
      {"http://" + upper(own) + "/", true},
      {"http://other.localhost/", false},
      {"ftp://" + own + "/", false},
      {std::string(settings::shell_protocol) + "://localhost/", false},
      {"http://[::1]:3000/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
  };
  for (const Case& c : cases) {
    PageOrigin origin = origin_of(c.page);
    EXPECT_EQ(origin.is_local(), c.local) << c.page;
    if (!origin.is_local()) {
      ASSERT_TRUE(origin.url) << c.page;
      // A remote origin keeps the page URL exactly as parsed.
      EXPECT_EQ(*origin.url, parse(c.page));
    }
  }
  EXPECT_EQ(own_origin_url(false), "http://" + own);
  EXPECT_EQ(own_origin_url(true), "https://" + own);
}

// The addresses both hosts answer themselves: the own origin name over http
// and https at any port, with or without user name; nothing else. The own
// name as a host, with or without the root's trailing dot, whatever the
// scheme: no one but the host may answer there either.
TEST(PageOrigin, OwnOriginAddresses) {
  struct Case {
    std::string address;
    bool own_origin;
    bool own_host;
  };
  const Case cases[] = {
      {"http://" + own + "/", true, true},
      {"http://" + own + ":3000/launcher?x#y", true, true},
      {"https://" + own + ":1/", true, true},
      {"http://user:secret@" + own + ":8080/", true, true},
      {"HTTP://" + upper(own) + "/", true, true},
      {"http://" + own + "./", false, true},
      {"https://" + upper(own) + ".:443/", false, true},
      {"http://" + own + "../", false, false},
      {"http://sub." + own + "/", false, false},
      {"http://" + own + ".example/", false, false},
      {"http://" + own + ":80@example.com/", false, false},
      {"http://localhost:3000/?" + own, false, false},
      {"ws://" + own + "/", false, true},
      {"wss://" + own + ".:3001/", false, true},
      {"ftp://" + own + "/", false, true},
      {"https://" + game + "/launcher", false, false},
      {"http://127.0.0.1:3000/", false, false},
  };
  for (const Case& c : cases) {
    const url::Url address = parse(c.address);
    EXPECT_EQ(is_own_origin(address), c.own_origin) << c.address;
    // Also requires a domain host, as is_own_origin does.
    EXPECT_EQ(address.host_kind() == url::HostKind::Domain && is_own_origin_host(address.hostname()), c.own_host)
        << c.address;
  }
}

// Renders each grant as "local" or its remote pattern text so that admitted lists compare as
// strings.
std::vector<std::string> texts(const std::vector<CommandGrant>& grants) {
  std::vector<std::string> out;
  for (const auto& g : grants)
    out.push_back(g.caller_context.is_local() ? "local" : g.caller_context.remote->pattern_text);
  return out;
}

TEST(Admission, GrantsPerOriginWindowAndName) {
  const std::string wwwp = "https://" + www, gamep = "https://" + game;
  struct Case {
    std::string page;
    const char* window;
    const char* name;
    std::vector<std::string> grants;  // empty: refused
  };
  // Grants are expected in stored order. A www page gets one grant per matching pattern, the exact
  // origin and its path wildcard. Labels compare exactly, so "Main", "GAME" and "main " admit
  // nothing.
  const Case cases[] = {
      {gamep + "/launcher", "main", "plugin:window|set_size", {"local"}},
      {gamep + "/launcher", "main", "open_skelvane_window", {"local"}},
      {gamep + ":443/play", "main", "plugin:window|set_size", {"local"}},
      {gamep + ":8443/play", "main", "plugin:window|set_size", {}},
      {"http://" + game + "/play", "main", "plugin:window|set_size", {}},
      {gamep + "/launcher", "game", "plugin:opener|open_url", {"local"}},
      {wwwp + "/shop", "game", "plugin:opener|open_url", {wwwp, wwwp + "/*"}},
      {wwwp + "/shop", "main", "plugin:window|set_size", {wwwp, wwwp + "/*"}},
      {gamep + "/launcher", "main", "plugin:event|listen", {"local", "local"}},
      {wwwp + "/", "main", "plugin:event|listen", {wwwp, wwwp + "/*", wwwp, wwwp + "/*"}},
      {gamep + "/", "game", "plugin:window|is_fullscreen", {"local", "local"}},
      {"http://localhost:3000/launcher",
       "main",
       "open_skelvane_window",
       {"http://localhost:3000", "http://localhost:3000/*"}},
      {"http://game.localhost:3000/play",
       "game",
       "plugin:process|exit",
       {"http://game.localhost:3000", "http://game.localhost:3000/*"}},
      {"http://127.0.0.1:3000/", "main", "open_skelvane_window", {}},
      {"https://" + web + "/", "main", "open_skelvane_window", {}},
      {"https://" + web + "/", "main", "plugin:window|set_size", {}},
      {"http://" + own + ":9/", "main", "plugin:app|version", {"local"}},
      {gamep + "/", "other", "plugin:window|set_size", {}},
      {gamep + "/", "Main", "plugin:window|set_size", {}},
      {gamep + "/", "GAME", "plugin:window|set_size", {}},
      {wwwp + "/", "main ", "plugin:window|set_size", {}},
  };
  for (const Case& c : cases) {
    // The same label is passed as both the window label and the web-view label.
    auto granted = authorize_page_call(table(), c.name, c.window, c.window, origin_of(c.page));
    EXPECT_EQ(texts(granted), c.grants) << c.page << " " << c.window << " " << c.name;
  }
}

TEST(Admission, OnlyTheWindowLabelCountsForTheseGrants) {
  PageOrigin local = PageOrigin::local();
  // No grant names a web-view pattern: a web view labelled main in another window gets nothing.
  EXPECT_TRUE(authorize_page_call(table(), "plugin:window|set_size", "popup", "main", local).empty());
  // A main window admits the call whatever the web view is called.
  EXPECT_EQ(authorize_page_call(table(), "plugin:window|set_size", "main", "anything", local).size(), 1u);
}

TEST(Admission, RefusesNamesNotListedExactly) {
  // Names must match the keys exactly: case, extra segments, a trailing bar and a leading space
  // all refuse.
  const char* const names[] = {
      "plugin:window|Set_size",      "PLUGIN:window|set_size",    "plugin:window|set_size|",
      "plugin:window|set_size|x",    "plugin:window|hide",        "plugin:nothing|x",
      "plugin:opener|open_path",     "Open_skelvane_window",      " open_skelvane_window",
      "plugin:open_skelvane_window", "plugin:deep-link|register", "other_command",
  };
  for (const char* name : names) {
    // The manifest flag is true, so the no-manifest fallback cannot route these local calls.
    auto decision =
        decide_page_call(true, PageOrigin::local(), name,
                         authorize_page_call(table(), name, "main", "main", PageOrigin::local()), "fetch_reply");
    EXPECT_FALSE(decision.routed()) << name;
    EXPECT_EQ(decision.refusal, std::string("Command ") + name + " not allowed by ACL");
  }
  // An empty name still yields the text, with two spaces where the name would be.
  auto empty = decide_page_call(true, PageOrigin::local(), "", {}, "fetch_reply");
  EXPECT_EQ(empty.refusal, "Command  not allowed by ACL");
  EXPECT_EQ(refusal_text("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
}

TEST(Admission, DecisionRules) {
  auto www_page = origin_of("https://" + www + "/");
  auto nowhere = origin_of("http://127.0.0.1:3000/");
  auto admitted = authorize_page_call(table(), "plugin:window|show", "main", "main", www_page);
  // The www page admits show through the two remote patterns.
  ASSERT_EQ(admitted.size(), 2u);

  auto routed = decide_page_call(true, www_page, "plugin:window|show", admitted, "fetch_reply");
  EXPECT_TRUE(routed.routed());
  ASSERT_TRUE(routed.grants);
  EXPECT_EQ(routed.grants->size(), 2u);

  // The channel fetch passes without a grant from any page, in any window.
  auto fetch = decide_page_call(true, nowhere, "fetch_reply",
                                authorize_page_call(table(), "fetch_reply", "x", "x", nowhere), "fetch_reply");
  EXPECT_TRUE(fetch.routed());
  // Routing without grants leaves grants unset, which differs from an empty list.
  EXPECT_FALSE(fetch.grants);
  // The fetch name compares exactly, so a trailing space is refused.
  EXPECT_FALSE(decide_page_call(true, nowhere, "fetch_reply ", {}, "fetch_reply").routed());

  // Without the app manifest a local page's own commands route whatever the grants say.
  EXPECT_TRUE(decide_page_call(false, PageOrigin::local(), "anything", {}, "fetch_reply").routed());
  // Plugin calls never take the no-manifest fallback. Remote pages don't either, and the fallback
  // is off once a manifest is present.
  EXPECT_FALSE(decide_page_call(false, PageOrigin::local(), "plugin:window|hide", {}, "fetch_reply").routed());
  EXPECT_FALSE(decide_page_call(false, www_page, "anything", {}, "fetch_reply").routed());
  EXPECT_FALSE(decide_page_call(true, PageOrigin::local(), "anything", {}, "fetch_reply").routed());
}

TEST(Admission, DeniedGrantsRefuseByOriginAlone) {
  config::AccessTable t = std::move(config::build_access_table(config::builtin_grant_texts())).value();
  // As a deny it still applies, because deny grants ignore labels.
  config::CommandGrant deny;  // local context, no label patterns at all
  config::add_command_grants(t.denied_commands, "plugin:window|show", {deny});
  EXPECT_TRUE(authorize_page_call(t, "plugin:window|show", "main", "main", PageOrigin::local()).empty());
  // The deny fits only the local origin, so the www page keeps its two allow grants.
  EXPECT_EQ(authorize_page_call(t, "plugin:window|show", "main", "main", origin_of("https://" + www + "/")).size(), 2u);
}

TEST(AccessState, AdmitReadsTheWindowLabelUnderTheLock) {
  config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  AccessState state(std::move(context.permission_catalog), std::move(context.access_table));
  // Counts calls to show that admit reads the window label exactly once.
  int reads = 0;
  auto decision = state.admit(
      "plugin:window|set_size",
      [&] {
        ++reads;
        return std::string("main");
      },
      "main", PageOrigin::local(), "fetch_reply");
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(decision.routed());
  auto refused =
      state.admit("plugin:window|set_size", std::string_view("nope"), "nope", PageOrigin::local(), "fetch_reply");
  EXPECT_EQ(refused.refusal, "Command plugin:window|set_size not allowed by ACL");
  // The catalog stays readable after being moved into the state.
  EXPECT_EQ(state.catalog().size(), 15u);
}

TEST(Admission, ScopeServiceNames) {
  struct Case {
    const char* call;
    const char* service;
  };
  // With no bar, the whole rest is kept; an empty segment gives an empty service; and the prefix
  // is case-sensitive.
  const Case cases[] = {{"plugin:opener|open_url", "opener"},
                        {"plugin:window|set_size", "window"},
                        {"plugin:opener", "opener"},
                        {"open_skelvane_window", "__app-acl__"},
                        {"plugin:|x", ""},
                        {"Plugin:opener|open_url", "__app-acl__"}};
  for (const Case& c : cases) EXPECT_EQ(scope_service_name(c.call), c.service) << c.call;
}

// A scope entry type like the opener's: an object with a "url" text.
struct UrlEntry {
  std::string url;
  static std::atomic<int> conversions;
  // Counts every call, failures included, so tests can see how often conversion ran.
  static Result<UrlEntry> from_scope_value(const config::Json& value) {
    ++conversions;
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
      return Error{"expected an object with a `url` text"};
    return UrlEntry{value["url"].get<std::string>()};
  }
};
std::atomic<int> UrlEntry::conversions{0};

// An entry type that takes nothing.
struct NumberEntry {
  static std::atomic<int> conversions;
  static Result<NumberEntry> from_scope_value(const config::Json& value) {
    ++conversions;
    // Fails on the allow list's object values, so any conversion of the opener scope fails on its
    // first value.
    if (!value.is_number()) return Error{"invalid type: expected a number"};
    return NumberEntry{};
  }
};
std::atomic<int> NumberEntry::conversions{0};

class Scopes : public ::testing::Test {
 protected:
  // A fresh state per test starts with empty scope caches. The static counters are shared across
  // tests, so they are reset here.
  Scopes() {
    config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
    state = std::make_unique<AccessState>(std::move(context.permission_catalog), std::move(context.access_table));
    UrlEntry::conversions = 0;
    NumberEntry::conversions = 0;
  }
  std::vector<CommandGrant> admit(const std::string& page, const char* name) {
    auto d = state->admit(name, std::string_view("main"), "main", classify_page_origin(parse(page), base_page()),
                          "fetch_reply");
    // Refused or grantless calls give an empty list.
    return d.grants.value_or(std::vector<CommandGrant>{});
  }
  static std::vector<std::string> urls(const std::vector<std::shared_ptr<const UrlEntry>>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->url);
    return out;
  }
  std::unique_ptr<AccessState> state;
  // The five URLs the opener scope is expected to allow, in order.
  const std::vector<std::string> allow_list = {"https://" + web + "/*", "https://" + www + "/*",
                                               "https://" + game + "/*", "http://localhost:3000/*",
                                               "http://game.localhost:3000/*"};
};

TEST_F(Scopes, LocalOpenUrlGetsTheAllowListOnce) {
  auto grants = admit("https://" + game + "/launcher", "plugin:opener|open_url");
  ASSERT_EQ(grants.size(), 1u);
  // One local grant yields the allow list once, with no deny entries.
  auto scope = resolve_command_scope<UrlEntry>(*state, grants);
  ASSERT_TRUE(scope.ok()) << scope.message();
  EXPECT_EQ(urls(scope->allow), allow_list);
  EXPECT_TRUE(scope->deny.empty());
}

TEST_F(Scopes, EachAdmittingGrantAddsItsScopeAgainAndConversionHappensOnce) {
  auto grants = admit("https://" + www + "/shop", "plugin:opener|open_url");
  ASSERT_EQ(grants.size(), 2u);
  auto scope = resolve_command_scope<UrlEntry>(*state, grants);
  ASSERT_TRUE(scope.ok());
  std::vector<std::string> twice = allow_list;
  twice.insert(twice.end(), allow_list.begin(), allow_list.end());
  EXPECT_EQ(urls(scope->allow), twice);
  // Compares shared pointers: both copies point at the same converted entry.
  EXPECT_EQ(scope->allow[0], scope->allow[5]);  // the same shared entry
  // The five values are converted once, although two grants carry the scope.
  EXPECT_EQ(UrlEntry::conversions, 5);

  // A different page, but the same scope id and entry type, so the result comes from the cache.
  auto again = resolve_command_scope<UrlEntry>(*state, admit("https://" + game + "/", "plugin:opener|open_url"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(UrlEntry::conversions, 5);  // served from the cache
  EXPECT_EQ(again->allow[0], scope->allow[0]);
}

TEST_F(Scopes, CallsWithoutScopeIdsReadNothing) {
  for (const char* name : {"plugin:window|set_size", "open_skelvane_window", "plugin:event|listen"}) {
    auto scope = resolve_command_scope<UrlEntry>(*state, admit("https://" + game + "/", name));
    ASSERT_TRUE(scope.ok());
    EXPECT_TRUE(scope->allow.empty() && scope->deny.empty()) << name;
  }
  auto none = resolve_command_scope<UrlEntry>(*state, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->allow.empty());
  EXPECT_EQ(UrlEntry::conversions, 0);
  // The cache slot for scope id 1 exists but stays empty, since no entry type was resolved for it.
  EXPECT_TRUE(state->locked([](config::AccessTable& t) { return t.scope_cache.at(1).empty(); }));
}

TEST_F(Scopes, GlobalScopesAreEmptyForEveryService) {
  for (const char* service : {"opener", "window", "__app-acl__", "nothing"}) {
    auto scope = resolve_global_scope<UrlEntry>(*state, service);
    ASSERT_TRUE(scope.ok());
    EXPECT_TRUE(scope->allow.empty() && scope->deny.empty()) << service;
  }
  // Joining the command allow list with the empty global list leaves the command list unchanged.
  auto joined = config::join_scope_lists(
      resolve_command_scope<UrlEntry>(*state, admit("https://" + game + "/", "plugin:opener|open_url"))->allow,
      resolve_global_scope<UrlEntry>(*state, "opener")->allow);
  EXPECT_EQ(urls(joined), allow_list);
}

TEST_F(Scopes, FailedConversionRejectsAndCachesNothing) {
  auto grants = admit("https://" + game + "/", "plugin:opener|open_url");
  auto scope = resolve_command_scope<NumberEntry>(*state, grants);
  ASSERT_FALSE(scope.ok());
  // kScopeErrorPrefix is put before the converter's own message.
  EXPECT_EQ(scope.message(), "error deserializing scope: invalid type: expected a number");
  EXPECT_EQ(NumberEntry::conversions, 1);  // stops at the first value
  ASSERT_FALSE(resolve_command_scope<NumberEntry>(*state, grants).ok());
  // The failure stored nothing, so the second call converts again.
  EXPECT_EQ(NumberEntry::conversions, 2);  // nothing was stored, so it converts again
  // Another entry type of the same scope is unaffected.
  EXPECT_TRUE(resolve_command_scope<UrlEntry>(*state, grants).ok());
}

TEST_F(Scopes, ConcurrentCallsConvertOnce) {
  auto grants = admit("https://" + www + "/", "plugin:opener|open_url");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // 8 threads times 50 calls gives 400 resolutions, and each must succeed.
      for (int j = 0; j < 50; ++j) ok += resolve_command_scope<UrlEntry>(*state, grants).ok();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 400);
  // Conversion runs under the access lock, so all the concurrent calls together convert each value
  // once.
  EXPECT_EQ(UrlEntry::conversions, 5);
}

TEST(ScopesDeathTest, MissingScopeIsABrokenTable) {
  // The threadsafe style re-runs the test binary for the death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  AccessState state(std::move(context.permission_catalog), std::move(context.access_table));
  CommandGrant grant;
  // Id 7 is in neither scope map, so the resolver stops the process with the key in its message.
  grant.scope_id = 7;
  std::vector<CommandGrant> grants{grant};
  EXPECT_DEATH((void)resolve_command_scope<UrlEntry>(state, grants), "missing command scope for key 7");
}

}  // namespace
}  // namespace skelvane::bridge
