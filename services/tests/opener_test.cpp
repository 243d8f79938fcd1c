/*
 * Tests the opener scope test: a built-in allow list over the configured hosts and two local
 * ports, the deny-before-allow order, each app condition, parsing of scope values and the refusal
 * text. The helper entry compiles patterns with glob's default options, while the checks on
 * from_scope_value use its strict compilation.
 */
#include <gtest/gtest.h>

#include "services/opener.h"
#include "skelvane/settings.h"

namespace skelvane::services {
namespace {

// app defaults to Absent, so these entries refuse any call that names a program.
std::shared_ptr<const OpenerScopeEntry> entry(const std::string& pattern, AppCondition app = {}) {
  auto p = glob::Pattern::compile(pattern);
  EXPECT_TRUE(p.ok()) << pattern;
  return std::make_shared<const OpenerScopeEntry>(OpenerScopeEntry{std::move(*p), std::move(app)});
}

OpenerEntries built_in_allow() {
  using std::string;
  return {entry(string("https://") + settings::web_host + "/*"), entry(string("https://") + settings::www_host + "/*"),
          entry(string("https://") + settings::game_host + "/*"), entry("http://localhost:3000/*"),
          entry("http://game.localhost:3000/*")};
}

TEST(OpenerScope, BuiltInScope) {
  const auto allow = built_in_allow();
  const std::string game = std::string("https://") + settings::game_host;
  struct Case {
    std::string url;
    bool allowed;
  };
  // Besides the allowed prefixes, the cases change one part at a time (scheme, port, host, letter
  // case) or use a non-http scheme; each such change must be refused.
  const std::vector<Case> cases = {
      {game + "/", true},
      {game + "/news?id=1#top", true},
      {game, false},  // no "/" after the host
      {std::string("https://") + settings::web_host + "/about", true},
      {std::string("https://") + settings::www_host + "/", true},
      {"http://localhost:3000/docs", true},
      {"http://game.localhost:3000/", true},
      {"https://localhost:3000/docs", false},
      {"http://localhost:3001/", false},
      {std::string("http://") + settings::game_host + "/", false},
      {"HTTPS://" + std::string(settings::game_host) + "/", false},  // case-sensitive
      {"https://example.com/", false},
      {"mailto:someone@example.com", false},
      {"tel:+123", false},
  };
  // The deny list is empty and no program is named, so only the allow entries decide each case.
  for (const auto& c : cases) EXPECT_EQ(is_url_allowed(allow, {}, c.url, std::nullopt), c.allowed) << c.url;
  // Scope values compile with "/" matching only "/".
  auto strict = OpenerScopeEntry::from_scope_value(nlohmann::json{{"url", game + "/*"}});
  // from_scope_value applies the strict option, where "\" and "/" are not interchangeable.
  ASSERT_TRUE(strict.ok());
  OpenerEntries from_scope = {std::make_shared<const OpenerScopeEntry>(std::move(*strict))};
  EXPECT_TRUE(is_url_allowed(from_scope, {}, game + "/x", std::nullopt));
  // The same host written with backslashes does not start with that text, so the strict pattern
  // refuses it.
  EXPECT_FALSE(is_url_allowed(from_scope, {}, "https:\\\\" + std::string(settings::game_host) + "\\x", std::nullopt));
  // Naming a program never passes an entry without an app condition.
  EXPECT_FALSE(is_url_allowed(allow, {}, game + "/", std::string("firefox")));
}

TEST(OpenerScope, DenyBeforeAllowAndAppConditions) {
  OpenerEntries allow = {entry("https://*")};
  OpenerEntries deny = {entry("https://blocked.example/*")};
  EXPECT_TRUE(is_url_allowed(allow, deny, "https://fine.example/", std::nullopt));
  EXPECT_FALSE(is_url_allowed(allow, deny, "https://blocked.example/x", std::nullopt));

  // Any admits a call with or without a program; the next line checks the call without one.
  EXPECT_TRUE(is_url_allowed({entry("https://*", AppCondition::any())}, {}, "https://a/", std::string("x")));
  EXPECT_TRUE(is_url_allowed({entry("https://*", AppCondition::any())}, {}, "https://a/", std::nullopt));
  // None admits no call at all, even when the URL matches.
  EXPECT_FALSE(is_url_allowed({entry("https://*", AppCondition::none())}, {}, "https://a/", std::nullopt));
  // Named "x" admits only a call naming exactly "x": "y" and no program are both refused below.
  EXPECT_TRUE(is_url_allowed({entry("https://*", AppCondition::named("x"))}, {}, "https://a/", std::string("x")));
  EXPECT_FALSE(is_url_allowed({entry("https://*", AppCondition::named("x"))}, {}, "https://a/", std::string("y")));
  EXPECT_FALSE(is_url_allowed({entry("https://*", AppCondition::named("x"))}, {}, "https://a/", std::nullopt));
  // An entry without a url pattern matches no URL, even with an Any condition.
  EXPECT_FALSE(
      is_url_allowed({std::make_shared<const OpenerScopeEntry>(OpenerScopeEntry{std::nullopt, AppCondition::any()})},
                     {}, "https://a/", std::nullopt));
}

TEST(OpenerScope, EntriesFromScopeValues) {
  auto plain = OpenerScopeEntry::from_scope_value(nlohmann::json::parse(R"({"url":"https://a/*"})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->app.kind, AppCondition::Kind::Absent);
  auto named = OpenerScopeEntry::from_scope_value(nlohmann::json::parse(R"({"url":"https://a/*","app":"firefox"})"));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->app.name, "firefox");
  // A boolean true app becomes Any; the url text "x" is only a plain pattern.
  EXPECT_EQ(OpenerScopeEntry::from_scope_value(nlohmann::json::parse(R"({"url":"x","app":true})"))->app.kind,
            AppCondition::Kind::Any);
  // The failing values are a bare string instead of an object, no "url" key, a non-text url, and a
  // numeric app.
  for (const char* bad : {R"("https://a/*")", R"({"path":"/x"})", R"({"url":5})", R"({"url":"x","app":3})"})
    EXPECT_FALSE(OpenerScopeEntry::from_scope_value(nlohmann::json::parse(bad)).ok()) << bad;
}

TEST(OpenerScope, RefusalText) {
  // Without a program the text ends at the URL; with one it appends " with " and the name.
  EXPECT_EQ(not_allowed_text("https://x/", std::nullopt), "Not allowed to open url https://x/");
  EXPECT_EQ(not_allowed_text("https://x/", std::string("firefox")), "Not allowed to open url https://x/ with firefox");
}

}  // namespace
}  // namespace skelvane::services
