#include "platform/urlpattern/urlpattern.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "platform/urlpattern/internal.h"
#include "skelvane/settings.h"

namespace {

using skelvane::urlpattern::Component;
using skelvane::urlpattern::Init;
using skelvane::urlpattern::Options;
using skelvane::urlpattern::UrlPattern;
namespace settings = skelvane::settings;
namespace url = skelvane::url;

std::string game(std::string_view rest = "") { return std::string(settings::game_host) + std::string(rest); }
std::string www(std::string_view rest = "") { return std::string(settings::www_host) + std::string(rest); }

// The built-in remote page patterns, in stored order (numbered 1 to 8 below).
std::vector<std::string> remote_page_patterns() {
  return {"https://" + game(),          "https://" + game("/*"),       "https://" + www(),
          "https://" + www("/*"),       "http://localhost:3000",       "http://localhost:3000/*",
          "http://game.localhost:3000", "http://game.localhost:3000/*"};
}

std::vector<UrlPattern> compiled_remote_patterns() {
  std::vector<UrlPattern> out;
  for (const auto& text : remote_page_patterns()) {
    auto p = UrlPattern::compile(text);
    EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.message());
    if (p.ok()) out.push_back(std::move(p.value()));
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(RemotePagePatterns, AdmitExactlyTheirOrigins) {
  const auto patterns = compiled_remote_patterns();
  ASSERT_EQ(patterns.size(), 8u);
  struct Case {
    std::string page;
    std::set<int> admitted;
  };
  const std::string sub = std::string("https://cdn.") + settings::game_host + "/launcher";
  const std::vector<Case> cases = {
      {"https://" + game(), {1, 2}},
      {"https://" + game("/launcher?x=1#top"), {1, 2}},
      {"https://" + game(":443/launcher"), {1, 2}},
      {"https://" + game(":8443/launcher"), {}},
      {"http://" + game("/launcher"), {}},
      {sub, {}},
      {"https://user:secret@" + game("/launcher"), {1, 2}},
      {"HTTPS://" + upper(game("/launcher")), {1, 2}},
      {"https://" + www("/shop"), {3, 4}},
      {"http://localhost:3000/launcher", {5, 6}},
      {"http://localhost/launcher", {}},
      {"http://localhost:80/launcher", {}},
      {"http://localhost:3001/", {}},
      {"https://localhost:3000/launcher", {}},
      {"http://127.0.0.1:3000/launcher", {}},
      {"http://game.localhost:3000/play?room=1#x", {7, 8}},
      // Neither the apex host nor a look-alike is admitted.
      {std::string("https://") + settings::web_host + "/", {}},
      {"https://" + game(".evil.test/"), {}},
      {"https://" + game("") + "@evil.test/", {}},
      // Path, query and fragment are free on an admitted origin.
      {"https://" + game("/a/b/../c?q=%20#frag"), {1, 2}},
      {"http://localhost:3000", {5, 6}},
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.page);
    ASSERT_TRUE(parsed.ok()) << c.page;
    std::set<int> admitted;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const bool by_url = patterns[i].matches(*parsed);
      EXPECT_EQ(by_url, patterns[i].matches(std::string_view(c.page))) << c.page;
      if (by_url) admitted.insert(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(admitted, c.admitted) << c.page;
  }
}

// What the text itself spells out, before any component is filled in.
TEST(ConstructorString, SpellsOutOnlyWrittenComponents) {
  using Opt = std::optional<std::string>;
  struct Case {
    std::string text;
    Opt protocol, hostname, port, pathname, search, hash;
  };
  const std::vector<Case> cases = {
      {"https://" + game(), "https", game(), "", std::nullopt, std::nullopt, std::nullopt},
      {"https://" + game("/*"), "https", game(), "", "/*", std::nullopt, std::nullopt},
      {"http://localhost:3000", "http", "localhost", "3000", std::nullopt, std::nullopt, std::nullopt},
      {"https://" + game("?q"), "https", game(), "", "/", "q", std::nullopt},
      {"https://" + game("#h"), "https", game(), "", "/", "", "h"},
      // Moving from the scheme straight to the path gives an empty host.
      {"data\\:text", "data", "", "", "text", std::nullopt, std::nullopt},
      {"/launcher", std::nullopt, std::nullopt, std::nullopt, "/launcher", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto init = skelvane::urlpattern::parse_constructor_string(c.text);
    ASSERT_TRUE(init.ok()) << c.text;
    EXPECT_EQ(init->protocol, c.protocol) << c.text;
    EXPECT_EQ(init->username, std::nullopt) << c.text;
    EXPECT_EQ(init->hostname, c.hostname) << c.text;
    EXPECT_EQ(init->port, c.port) << c.text;
    EXPECT_EQ(init->pathname, c.pathname) << c.text;
    EXPECT_EQ(init->search, c.search) << c.text;
    EXPECT_EQ(init->hash, c.hash) << c.text;
  }
}

TEST(RemotePagePatterns, CompileToTheExpectedComponents) {
  struct Row {
    std::string text;
    std::string hostname, port, pathname;
  };
  const std::vector<Row> rows = {
      {"https://" + game(), game(), "", "*"},
      {"https://" + game("/*"), game(), "", "/*"},
      {"https://" + www(), www(), "", "*"},
      {"http://localhost:3000", "localhost", "3000", "*"},
      {"http://localhost:3000/*", "localhost", "3000", "/*"},
      {"http://game.localhost:3000", "game.localhost", "3000", "*"},
      {"http://game.localhost:3000/*", "game.localhost", "3000", "/*"},
      // Scheme and host are lower-cased, a written default port dropped.
      {"HTTPS://" + upper(game()), game(), "", "*"},
      {"https://" + game(":443"), game(), "", "*"},
  };
  for (const auto& r : rows) {
    auto p = UrlPattern::compile(r.text);
    ASSERT_TRUE(p.ok()) << r.text << ": " << p.message();
    EXPECT_EQ(p->text(), r.text);
    EXPECT_EQ(p->pattern(Component::Protocol), r.text.rfind("http:", 0) == 0 ? "http" : "https") << r.text;
    EXPECT_EQ(p->pattern(Component::Username), "*");
    EXPECT_EQ(p->pattern(Component::Password), "*");
    EXPECT_EQ(p->pattern(Component::Hostname), r.hostname);
    EXPECT_EQ(p->pattern(Component::Port), r.port) << r.text;
    EXPECT_EQ(p->pattern(Component::Pathname), r.pathname) << r.text;
    EXPECT_EQ(p->pattern(Component::Search), "*");
    EXPECT_EQ(p->pattern(Component::Hash), "*");
  }
}

TEST(RemotePagePatterns, PathRules) {
  struct Case {
    std::string pattern, page;
    bool match;
  };
  const std::vector<Case> cases = {
      // A path of exactly "/" admits every path, like the bare origin.
      {"https://" + game("/"), "https://" + game("/deep/path?q#h"), true},
      // Any other path is matched exactly, with any query and fragment.
      {"https://" + game("/launcher"), "https://" + game("/launcher?x=1#y"), true},
      {"https://" + game("/launcher"), "https://" + game("/launcher/"), false},
      {"https://" + game("/launcher"), "https://" + game("/Launcher"), false},
      // Written search or hash are kept.
      {"https://" + game("/a?mode=1"), "https://" + game("/a?mode=1"), true},
      {"https://" + game("/a?mode=1"), "https://" + game("/a?mode=2"), false},
      // "?" right after "*" is a modifier, not the start of the search.
      {"https://" + game("/*?mode=1"), "https://" + game("/a?mode=1"), false},
      {"https://" + game("/*#top"), "https://" + game("/a#top"), true},
      {"https://" + game("/*#top"), "https://" + game("/a"), false},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(p->matches(std::string_view(c.page)), c.match) << c.pattern << " vs " << c.page;
  }
}

TEST(RemotePagePatterns, TextsThatDoNotCompile) {
  const std::vector<std::string> texts = {
      game(),                                              // a bare host: no scheme, no base URL
      game("/*"),                                          //
      "/launcher",                                         //
      "https://" + game(":99999"),                         // port out of range
      "https://exa mple.com/",                             // space in host
      "https://example.com/:id/:id",                       // duplicate group name
      "https://example.com/(\\H)",                         // escape the regular-expression dialect refuses
      "https://example.com/{a",                            // unclosed group
      "https://example.com/(a{2,1})",                      // counts out of order
      "https://example.com/(a{99999999999,99999999998})",  // counts out of order beyond any ceiling
      "https://example.com/(\\2)",                         // reference to a group that does not exist
      "https://example.com/((?<=a)+)",                     // quantified look-behind
      "https://example.com/(\\p{Latin})",                  // a script value needs its property name
      "https://example.com/(\\p{sc=Blis})",                // a script without characters
      "https://example.com/(\\P{RGI_Emoji})",              // negated property of strings
      "https://example.com/([^\\p{RGI_Emoji}])",           // negated class with a property of strings
      "https://example.com/(a})",                          // lone "}"
      "https://example.com/(a**)",                         // quantifier on a quantifier
      "https://example.com/([a-])",                        // "-" unescaped in a class
      "https://example.com/([^\\q{ab}])",                  // negated class with a string
      "https://example.com/(" + repeat("(?:", 100) + "a" + std::string(100, ')') + ")",  // nested too deeply
      "",
  };
  for (const auto& t : texts) {
    auto p = UrlPattern::compile(t);
    EXPECT_FALSE(p.ok()) << t;
    if (!p.ok()) {
      EXPECT_FALSE(p.message().empty());
    }
  }
}

TEST(RemotePagePatterns, CopiesShareOneCompiledPattern) {
  auto p = UrlPattern::compile("https://" + game());
  ASSERT_TRUE(p.ok());
  const UrlPattern copy = *p;
  EXPECT_EQ(copy.text(), p->text());
  EXPECT_TRUE(copy.matches(std::string_view("https://" + game("/x"))));
}

// Pathname patterns of the general syntax, against one path each.
TEST(UrlPatternSyntax, PathnameGroupsAndModifiers) {
  struct Case {
    std::string pathname, input;
    bool match;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
  };
  const std::vector<Case> cases = {
      {"/users/:id", "/users/42", true, {{"id", "42"}}},
      {"/users/:id", "/users/42/x", false, {}},
      {"/users/:id?", "/users", true, {{"id", std::nullopt}}},
      {"/files/:path+", "/files/a/b/c", true, {{"path", "a/b/c"}}},
      {"/files/:path+", "/files", false, {}},
      {"/files/:path*", "/files", true, {{"path", std::nullopt}}},
      {"/n/(\\d+)", "/n/123", true, {{"0", "123"}}},
      {"/n/(\\d+)", "/n/12a", false, {}},
      {"/:a:b", "/xyz", true, {{"a", "x"}, {"b", "yz"}}},
      {"/*/end", "/a/b/end", true, {{"0", "a/b"}}},
      {"/{x}?y", "/y", true, {}},
      {"/{x}?y", "/xy", true, {}},
      {"/book{s}?", "/books", true, {}},
      {"/caf\xC3\xA9", "/caf%C3%A9", true, {}},
      // Counted quantifiers are quantifiers, not a lone "}".
      {"/:year(\\d{4})", "/2024", true, {{"year", "2024"}}},
      {"/:year(\\d{4})", "/202", false, {}},
      // "[^]" is any character, "[]" none.
      {"/([^]+)", "/a/b", true, {{"0", "a/b"}}},
      {"/([]|a)", "/a", true, {{"0", "a"}}},
      // Class set operations and strings; a named group inside a group.
      {"/([[a-z]--a])", "/a", false, {}},
      {"/([[a-z]--a])", "/b", true, {{"0", "b"}}},
      {"/([\\q{ab|c}]+)", "/cab", true, {{"0", "cab"}}},
      {"/:x((?<y>a)b)", "/ab", true, {{"x", "ab"}}},
      // Assertions inside a look-ahead see the whole input, not one that
      // starts where the look-ahead stands.
      {"/(a(?=\\b))", "/a", true, {{"0", "a"}}},
      {"/(a(?=\\B))", "/a", false, {}},
      {"/(a(?=^))", "/a", false, {}},
      {"/x((?=\\ba)\\w+)", "/xab", false, {}},
      // Look-behind, read from right to left.
      {"/((?<=\\/)a)", "/a", true, {{"0", "a"}}},
      {"/((?<!\\/)a)", "/a", false, {}},
      {"/a((?<=(?<c>a|b)a)x)", "/ax", false, {}},
      {"/*((?<=(?<c>a|b)a)x)", "/bax", true, {{"0", "ba"}, {"1", "x"}}},
      {"/*((?<=(?<c>a|b)a)x)", "/cax", false, {}},
      {"/(\\w+(?<=(?<l>[a-z])\\d))", "/ab1", true, {{"0", "ab1"}}},
      // Back references: to a group that took no part (the empty string),
      // by name, and to a group that may take none.
      {"/x(a)?(\\1b)", "/xb", true, {{"0", std::nullopt}, {"1", "b"}}},
      {"/((?<x>a|b)\\k<x>)", "/bb", true, {{"0", "bb"}}},
      {"/((?<x>a|b)\\k<x>)", "/ab", false, {}},
      {"/((?<c>a|b)\\2+)", "/abb", false, {}},
      {"/((?<c>a|b)\\2+)", "/bbb", true, {{"0", "bbb"}}},
      // Property escapes, by category, script and binary property.
      {"/(\\p{Lu}+)", "/AB", true, {{"0", "AB"}}},
      {"/(\\p{Lu}+)", "/Ab", false, {}},
      {"/(\\p{sc=Latn}\\p{Nd})", "/a1", true, {{"0", "a1"}}},
      {"/([\\p{L}--\\p{Lowercase}]\\P{L})", "/A-", true, {{"0", "A-"}}},
      {"/(\\p{ASCII_Hex_Digit}+)", "/Fg", false, {}},
      {"/(\\p{RGI_Emoji}|a)", "/a", true, {{"0", "a"}}},
      // Counts beyond ten thousand.
      {"/(a{0,20000})", "/aaa", true, {{"0", "aaa"}}},
      {"/(a{20000,})", "/aaa", false, {}},
      {"/((?:a|){20000}b)", "/aab", true, {{"0", "aab"}}},
  };
  for (const auto& c : cases) {
    Init init;
    init.pathname = c.pathname;
    auto p = UrlPattern::from_init(init);
    EXPECT_TRUE(p.ok()) << c.pathname << ": " << p.message();
    if (!p.ok()) continue;
    Init input;
    input.pathname = c.input;
    input.protocol = "https";
    auto r = p->exec(input);
    EXPECT_EQ(r.has_value(), c.match) << c.pathname << " vs " << c.input;
    if (r && c.match) {
      EXPECT_EQ((*r)[Component::Pathname].groups, c.groups) << c.pathname;
    }
  }
}

Init dict(std::initializer_list<std::pair<Component, std::string>> members) {
  Init init;
  for (const auto& [c, v] : members) init[c] = v;
  return init;
}

// Dictionary patterns: one component's pattern string, and what a
// dictionary input gives that component and whether it matches.
TEST(UrlPatternSyntax, DictionaryComponents) {
  struct Case {
    Init pattern;
    Component component;
    std::string pattern_string;
    Init input;
    bool match;
    std::string input_string;
  };
  const auto P = Component::Protocol;
  const auto H = Component::Hostname;
  const auto N = Component::Pathname;
  const std::vector<Case> cases = {
      // A hostname is canonicalised as the host of an https URL, whatever
      // the scheme, in the pattern and in the input.
      {dict({{P, "foo"}, {H, "EXAMPLE.com"}}), H, "example.com", dict({{P, "foo"}, {H, "example.com"}}), true,
       "example.com"},
      {dict({{P, "foo"}, {H, "example.com"}}), H, "example.com", dict({{P, "foo"}, {H, "EXAMPLE.com"}}), true,
       "example.com"},
      // An opaque path ends where a query or fragment would start.
      {dict({{P, "foo"}, {N, "a\\?b"}}), N, "a", dict({{P, "foo"}, {N, "a?b"}}), true, "a"},
      {dict({{P, "foo"}, {N, "a #b"}}), N, "a%20", dict({{P, "foo"}, {N, "a #c"}}), true, "a%20"},
      // Repeated segments over a long host: as many ways to split it as
      // there are subsets of its letters, none of which may be tried twice.
      {dict({{P, "http"}, {H, "{:sub}*example.com"}}), H, ":sub*example.com",
       dict({{P, "http"}, {H, std::string(3000, 'a') + ".example.org"}}), false, ""},
      {dict({{P, "http"}, {H, "{:sub}*example.com"}}), H, ":sub*example.com",
       dict({{P, "http"}, {H, std::string(3000, 'a') + "example.com"}}), true, std::string(3000, 'a') + "example.com"},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::from_init(c.pattern);
    EXPECT_TRUE(p.ok()) << *c.pattern[c.component] << ": " << p.message();
    if (!p.ok()) continue;
    EXPECT_EQ(p->pattern(c.component), c.pattern_string) << *c.pattern[c.component];
    auto r = p->exec(c.input);
    EXPECT_EQ(r.has_value(), c.match) << *c.pattern[c.component] << " vs " << *c.input[c.component];
    if (r && c.match) {
      EXPECT_EQ((*r)[c.component].input, c.input_string) << *c.input[c.component];
    }
  }
}

TEST(UrlPatternSyntax, IgnoreCaseIsOffUnlessAsked) {
  Init init;
  init.pathname = "/Launcher";
  auto exact = UrlPattern::from_init(init);
  auto folded = UrlPattern::from_init(init, Options{true});
  ASSERT_TRUE(exact.ok() && folded.ok());
  EXPECT_FALSE(exact->matches(std::string_view("https://x.test/launcher")));
  EXPECT_TRUE(folded->matches(std::string_view("https://x.test/launcher")));
}

// The direct matcher of fixed text and "*" must give the results the
// regular expression of the same parts gives, captures included.
TEST(UrlPatternFastPath, AgreesWithTheRegularExpression) {
  namespace d = skelvane::urlpattern::detail;
  const d::PatternOptions options{"", "", false};
  const d::EncodingCallback identity = [](std::string_view v) { return skelvane::Result<std::string>(std::string(v)); };
  std::mt19937 rng(7);
  const std::string alphabet = "ab*";
  for (int round = 0; round < 400; ++round) {
    std::string pattern;
    const int len = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < len; ++i) pattern += alphabet[rng() % alphabet.size()];
    // "**" would be two groups in a row; keep patterns well-formed.
    if (pattern.find("**") != std::string::npos) continue;
    auto m = d::ComponentMatcher::compile(pattern, identity, options);
    ASSERT_TRUE(m.ok()) << pattern;
    auto parts = d::parse_pattern_string(pattern, options, identity);
    ASSERT_TRUE(parts.ok());
    std::vector<std::string> names;
    const std::regex re(d::generate_regexp_string(*parts, options, &names));
    for (int k = 0; k < 20; ++k) {
      std::string input;
      const int n = static_cast<int>(rng() % 9);
      for (int i = 0; i < n; ++i) input += "ab"[rng() % 2];
      std::smatch sm;
      const bool expected = std::regex_search(input, sm, re);
      const auto got = m->exec(input);
      ASSERT_EQ(got.has_value(), expected) << pattern << " vs " << input;
      ASSERT_EQ(m->matches(input), expected);
      if (!got) continue;
      ASSERT_EQ(got->size(), sm.size() - 1);
      for (std::size_t g = 1; g < sm.size(); ++g) EXPECT_EQ((*got)[g - 1], sm[g].str()) << pattern << " vs " << input;
    }
  }
}

TEST(UrlPatternFastPath, WildcardsDoNotSpanLineBreaks) {
  namespace d = skelvane::urlpattern::detail;
  const d::EncodingCallback identity = [](std::string_view v) { return skelvane::Result<std::string>(std::string(v)); };
  auto m = d::ComponentMatcher::compile("a*", identity, d::PatternOptions{});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->matches("abc"));
  EXPECT_FALSE(m->matches("a\nb"));
  EXPECT_FALSE(
      m->matches("a\xE2\x80\xA8"
                 "b"));
}

TEST(UrlPatternLimits, LongInputsStayBounded) {
  auto fast = UrlPattern::compile("https://" + game("/*"));
  ASSERT_TRUE(fast.ok());
  const std::string long_path = "https://" + game("/") + std::string(1 << 20, 'a');
  EXPECT_TRUE(fast->matches(std::string_view(long_path)));

  // A pattern with groups hands long inputs to no regular expression at all.
  auto grouped = UrlPattern::compile("https://" + game("/:a/(a+)+b"));
  ASSERT_TRUE(grouped.ok()) << grouped.message();
  const std::string hostile = "https://" + game("/x/") + std::string(20000, 'a');
  EXPECT_FALSE(grouped->matches(std::string_view(hostile)));
  EXPECT_TRUE(grouped->matches(std::string_view("https://" + game("/x/aab"))));
  // Just under the limit the engine still runs within its stack.
  auto named = UrlPattern::compile("https://" + game("/:a/*"));
  ASSERT_TRUE(named.ok());
  const std::string near_limit =
      "https://" + game("/x/") + std::string(skelvane::urlpattern::detail::kRegexInputLimit - 8, 'a');
  EXPECT_TRUE(named->matches(std::string_view(near_limit)));
}

// The work of a match, in steps of the engine: linear in the input where no
// back reference is involved, and cut off at the step limit where one is.
TEST(UrlPatternLimits, MatchWorkIsBounded) {
  namespace d = skelvane::urlpattern::detail;
  const d::EncodingCallback identity = [](std::string_view v) { return skelvane::Result<std::string>(std::string(v)); };
  d::PatternOptions host{".", "", false};
  auto parts = d::parse_pattern_string("{:sub}*example.com", host, identity);
  ASSERT_TRUE(parts.ok());
  std::vector<std::string> names;
  auto re = d::Regex::compile(d::generate_regexp_string(*parts, host, &names), false);
  ASSERT_TRUE(re.ok()) << re.message();
  std::size_t steps[2] = {};
  for (const std::size_t n : {1000u, 2000u}) {
    d::MatchStats stats;
    EXPECT_FALSE(re->match(std::string(n, 'a') + ".example.org", &stats).has_value());
    EXPECT_FALSE(stats.exhausted);
    steps[n / 1000 - 1] = stats.steps;
  }
  EXPECT_LE(steps[1], 3 * steps[0]) << steps[0] << " then " << steps[1];

  // Nested repeats with a back reference: exponential, so cut off.
  auto hostile = d::Regex::compile("^(a)?(?:(?:a|a)+)+\\1b$", false);
  ASSERT_TRUE(hostile.ok()) << hostile.message();
  d::MatchStats stats;
  EXPECT_FALSE(hostile->match(std::string(60, 'a'), &stats).has_value());
  EXPECT_TRUE(stats.exhausted);
  EXPECT_LE(stats.steps, d::kMatchStepLimit + 1);
  EXPECT_TRUE(hostile->match("aaab").has_value());
}

}  // namespace

namespace {

// Arbitrary pattern texts either compile or fail with a message; none may
// crash the parser, and whatever compiles can be matched.
TEST(UrlPatternRobustness, ArbitraryTextsCompileOrFailCleanly) {
  const std::string pieces[] = {"https", "://", ":",    "/",    "?",  "#",  "*",    "+", "{",     "}",      "(",
                                ")",     "[",   "]",    "\\",   "@",  "a",  "1",    ".", ":id",   "(\\d+)", "\xC3\xA9",
                                " ",     "%",   "\xFF", "{2,}", "&&", "--", "\\q{", "|", "(?<n>", "\\1",    "^"};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    for (const bool client : {true, false}) {
      auto p = client ? UrlPattern::compile(text) : UrlPattern::from_string(text);
      if (!p.ok()) {
        EXPECT_FALSE(p.message().empty()) << text;
        continue;
      }
      (void)p->matches(std::string_view("https://a/1?x#y"));
      (void)p->exec(std::string_view("data:,x"));
      Init input;
      input.pathname = text;
      (void)p->exec(input);
    }
  }
}

}  // namespace
