/*
 * Checks Pattern against its documented syntax and semantics: label patterns, stars, sets,
 * recursive components, separator handling, case, UTF-8 and malformed bytes, error positions, URL
 * scopes, and run time on inputs that make backtracking matchers blow up. Most tests build tables
 * of pattern, candidate and expected result and hand them to expect_matches, which compiles each
 * pattern with default options; tests that need other options use must_compile.
 */
#include "platform/glob/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvane/settings.h"

namespace skelvane::glob {
namespace {

Pattern must_compile(std::string_view text, Options options = {}) {
  auto p = Pattern::compile(text, options);
  // A non-fatal expectation, so the failure names the text and its error before value() is taken;
  // call it only with texts meant to compile.
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.message());
  return std::move(p).value();
}

struct MatchCase {
  std::string pattern;
  std::string candidate;
  bool expected;
};

void expect_matches(const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern);
    // ASSERT inside this helper returns from the helper alone, so a bad pattern ends the rest of
    // that table but not the calling test.
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.message();
    EXPECT_EQ(p->matches(c.candidate), c.expected)
        << "pattern \"" << c.pattern << "\" against \"" << c.candidate << "\"";
  }
}

// These patterns hold no wildcard, so they go through the byte comparison; the cases show it adds
// no case folding, trimming or prefix match.
TEST(GlobLabels, BuiltInLabelPatternsAdmitExactlyTheirLabel) {
  expect_matches({
      {"game", "game", true},
      {"main", "main", true},
      {"game", "main", false},
      {"main", "game", false},
      {"game", "Game", false},
      {"main", "MAIN", false},
      {"game", "game2", false},
      {"main", "main/x", false},
      {"main", "mai", false},
      {"main", "", false},
      {"game", " game", false},
      {"main", "main\n", false},
  });
}

// For `*?` against the empty candidate, the star may take nothing, but `?` still needs one
// character, so the match fails.
TEST(GlobSyntax, Wildcards) {
  expect_matches({
      {"*", "", true},         {"*", "anything at all", true},
      {"a*", "a", true},       {"a*", "abc", true},
      {"a*", "ba", false},     {"*c", "abc", true},
      {"*c", "abcd", false},   {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "acb", false}, {"a*a", "a", false},
      {"a*a", "aa", true},     {"?", "", false},
      {"?", "x", true},        {"?", "xy", false},
      {"m??n", "main", true},  {"m??n", "man", false},
      {"*?", "", false},       {"*?*", "x", true},
      {"", "", true},          {"", "x", false},
  });
}

// Members come from the text between the brackets: `x-y` makes a range only when a member follows
// the dash inside the set, so `[a-]` holds `a` and `-`, and `[z-a]` gives lo above hi, which no
// character satisfies.
TEST(GlobSyntax, BracketExpressions) {
  expect_matches({
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[abc]", "ab", false},
      {"[a-z]", "q", true},
      {"[a-z]", "Q", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"[!abc]", "d", true},
      {"[!abc]", "a", false},
      {"[!a-z]", "Q", true},
      {"[!a-z]", "", false},
      // The first member may be `]`, also after `!`.
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      // A `-` at either end of the set is a member.
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[-a]", "b", false},
      // A reversed range holds nothing.
      {"[z-a]", "m", false},
      {"[!z-a]", "m", true},
      // No escape character: metacharacters are matched through brackets.
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[[]", "[", true},
  });
}

TEST(GlobSyntax, NoEscapeCharacter) {
  // A backslash is a literal (and a separator), never an escape.
  expect_matches({
      {"a\\*", "a\\xyz", true},
      {"a\\*", "a*", false},
      {"\\?", "\\x", true},
  });
}

TEST(GlobSyntax, RecursiveWildcards) {
  expect_matches({
      {"**", "", true},
      {"**", "abcde", true},
      {"**", "/x/.asdf", true},
      {"some/**/needle.txt", "some/needle.txt", true},
      {"some/**/needle.txt", "some/one/needle.txt", true},
      {"some/**/needle.txt", "some/one/two/needle.txt", true},
      {"some/**/needle.txt", "some/one/notthis.txt", false},
      {"some/**/needle.txt", "some/oneneedle.txt", false},
      {"some/**/**/needle.txt", "some/needle.txt", true},
      {"some/**/**/needle.txt", "some/a/b/c/needle.txt", true},
      {"**/test", "test", true},
      {"**/test", "one/two/test", true},
      {"**/test", "one/xtest", false},
      {"/**/test", "/test", true},
      {"/**/test", "/one/test", true},
      {"/**/test", "/notthis", false},
      {"**/.*", ".abc", true},
      {"**/.*", "abc/.abc", true},
      {"**/.*", "ab.c", false},
      {"a/**", "a/", true},
      {"a/**", "a/b/c", true},
      {"a/**", "ab", false},
      {"a\\**\\b", "a/x/b", true},
  });
}

// Only Literal tokens consult the separator option; `?`, `*` and sets compare characters exactly,
// so `[/]` refuses a backslash.
TEST(GlobMatchOptions, SeparatorsAreOrdinaryForWildcardsAndInterchangeableAsLiterals) {
  expect_matches({
      {"*", "a/b\\c", true},
      {"a*c", "a/b/c", true},
      {"a?c", "a/c", true},
      {"a?c", "a\\c", true},
      {"a[!x]c", "a/c", true},
      {"a/b", "a/b", true},
      {"a/b", "a\\b", true},
      {"a\\b", "a/b", true},
      {"a\\b", "a\\b", true},
      {"a/*", "a\\x", true},
      {"a/b", "a|b", false},
      // Bracket members are compared exactly.
      {"a[/]b", "a/b", true},
      {"a[/]b", "a\\b", false},
  });
}

TEST(GlobMatchOptions, LeadingDotNeedsNoLiteralMatch) {
  expect_matches({
      {"*", ".hidden", true},
      {"?x", ".x", true},
      {"a/*", "a/.x", true},
      {"[!a]x", ".x", true},
  });
}

TEST(GlobMatchOptions, CaseSensitive) {
  expect_matches({
      {"Main", "main", false},
      {"[a-z]*", "Abc", false},
      {"[A-Z]*", "Abc", true},
      {"\xC3\xA9", "\xC3\x89", false},  // é is not É
  });
}

// With the option off, both the automaton's literals and the byte comparison of a wildcard-free
// pattern require the exact separator.
TEST(GlobMatchOptions, InterchangeableSeparatorsCanBeTurnedOff) {
  const Pattern p = must_compile("a/b/*", Options{.separators_interchangeable = false});
  EXPECT_TRUE(p.matches("a/b/c"));
  EXPECT_FALSE(p.matches("a\\b/c"));
  EXPECT_FALSE(must_compile("a/b", Options{.separators_interchangeable = false}).matches("a\\b"));
}

TEST(GlobUnicode, QuestionMarkAndSetsTakeWholeCharacters) {
  expect_matches({
      {"?", "\xC3\xA9", true},  // é, two bytes
      {"??", "\xC3\xA9", false},
      {"?", "\xF0\x9F\x98\x80", true},  // U+1F600, four bytes
      {"caf?", "caf\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xAB]", "\xC3\xA9", true},  // [à-ë] holds é
      {"[\xC3\xA0-\xC3\xAB]", "e", false},
      {"[!\xC3\xA9]", "\xC3\xA9", false},
      {"*\xE2\x82\xAC", "price \xE2\x82\xAC", true},  // euro sign
      {"\xE2\x82\xAC", "\xE2\x82", false},
  });
}

// Bytes that do not decode become characters above the Unicode range, one per byte, so only `?` or
// the same stray byte matches them; `\xC3*` fails against é because the candidate decodes both of
// its bytes as one character.
TEST(GlobUnicode, MalformedBytesAreSingleCharactersThatMatchOnlyThemselves) {
  expect_matches({
      {"?", "\xFF", true},
      {"??", "\xC3", false},
      {"??", "\xC3(", true},  // truncated sequence: two characters
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"a\xFF*", "a\xFF\xFE", true},
      {"\xC3*", "\xC3(", true},
      {"\xC3*", "\xC3\xA9", false},  // the candidate holds é, not the stray byte
      {"\xC3\xA9*", "\xC3\xA9x", true},
      {"\xC3\xA9*", "\xC3", false},
      {"?", "\xC0\xAF", false},  // overlong `/`: two raw bytes, not one character
      {"a/b",
       "a\xC0\xAF"
       "b",
       false},                       // and never a separator
      {"?", "\xE0\x80\xAF", false},  // the same with three bytes
      {"a/b",
       "a\xE0\x80\xAF"
       "b",
       false},
      {"???", "\xE0\x80\xAF", true},
      {"?", "\xED\xA0\x80", false},  // a UTF-16 surrogate half is no character
  });
}

struct ErrorCase {
  std::string pattern;
  std::size_t position;
  std::string_view message;
};

// Positions count characters: `***` fails at 2 (run start plus two), `a**` at 0 (the character
// before the run, which is no separator), `**a` at 2 (the character after the run), and `[]` at 0
// because a `]` right after `[` is a member and no closing bracket follows.
TEST(GlobCompile, SyntaxErrorsCarryPositionAndMessage) {
  const std::vector<ErrorCase> cases = {
      {"[", 0, kInvalidRange},
      {"[]", 0, kInvalidRange},
      {"[!", 0, kInvalidRange},
      {"[!]", 0, kInvalidRange},
      {"ab[cd", 2, kInvalidRange},
      {"[a]b[", 4, kInvalidRange},
      {"\xC3\xA9[x", 1, kInvalidRange},  // positions count characters, not bytes
      {"***", 2, kInvalidWildcards},
      {"a/****", 4, kInvalidWildcards},
      {"a**", 0, kInvalidRecursive},
      {"a/b**", 2, kInvalidRecursive},
      {"**a", 2, kInvalidRecursive},
      {"a/**b", 4, kInvalidRecursive},
      {"\xC3\xA9**", 0, kInvalidRecursive},
      {"x/**.txt", 4, kInvalidRecursive},
  };
  for (const auto& c : cases) {
    SyntaxError detail;
    auto p = Pattern::compile(c.pattern, &detail);
    ASSERT_FALSE(p.ok()) << c.pattern;
    EXPECT_EQ(detail.position, c.position) << c.pattern;
    EXPECT_EQ(detail.message, c.message) << c.pattern;
    EXPECT_EQ(p.message(),
              "glob pattern error at character " + std::to_string(c.position) + ": " + std::string(c.message))
        << c.pattern;
  }
}

// Texts at the edges of the syntax that must compile: a stray `]`, `!` or `-` outside brackets is
// a literal, and `**` may stand at either end.
TEST(GlobCompile, WellFormedEdgeTexts) {
  for (std::string_view text :
       {"", "**", "**/", "/**", "a/**/b", "\\**\\", "[]]", "[!]]", "[a-]", "*?*", "]", "!", "-", "a]b"}) {
    EXPECT_TRUE(Pattern::compile(text).ok()) << text;
  }
  EXPECT_EQ(must_compile("m[ae]in*").text(), "m[ae]in*");
}

// Only the trailing star is a wildcard, so the host must be followed exactly by `/`; a port, a
// longer host or another scheme breaks the literal prefix.
TEST(GlobOpenerScope, UrlPatternsOverWholeUrlText) {
  const std::string game = std::string("https://") + settings::game_host;
  expect_matches({
      {game + "/*", game + "/", true},
      {game + "/*", game + "/launcher?x=1#top", true},
      {game + "/*", game + "/a/b/c", true},
      {game + "/*", game, false},
      {game + "/*", game + ".evil.example/", false},
      {game + "/*", game + ":8443/", false},
      {game + "/*", "HTTPS://" + std::string(settings::game_host) + "/", false},
      {game + "/*", "http://" + std::string(settings::game_host) + "/", false},
      {"http://localhost:3000/*", "http://localhost:3000/launcher", true},
      {"http://localhost:3000/*", "http://localhost:30000/", false},
      {"http://localhost:3000/*", "mailto:someone@localhost:3000/", false},
      {"http://game.localhost:3000/*", "http://game.localhost:3000/play?room=1#x", true},
  });
}

// Backtracking matchers take time exponential in the number of stars on these;
// the automaton simulation visits each (character, position) pair at most once,
// so these finish at once. A regression shows up as a hang (and the test
// timeout), not as a flaky timing.
TEST(GlobComplexity, ManyStarsAgainstLongNearMiss) {
  const std::string as(100000, 'a');
  const Pattern p = must_compile("*a*a*a*b");
  EXPECT_FALSE(p.matches(as));
  EXPECT_TRUE(p.matches(as + "b"));

  std::string many;
  // Forty `*a` pairs plus `*b` make 82 tokens and 83 state bits, spread over two 64-bit words of
  // the state set.
  for (int k = 0; k < 40; ++k) many += "*a";
  many += "*b";
  const Pattern q = must_compile(many);
  EXPECT_FALSE(q.matches(std::string(20000, 'a')));
  EXPECT_TRUE(q.matches(std::string(20000, 'a') + "b"));
  EXPECT_FALSE(q.matches(std::string(39, 'a') + "b"));

  // Same with recursive components and more than 64 positions.
  std::string deep;
  for (int k = 0; k < 30; ++k) deep += "**/a/";
  const Pattern r = must_compile(deep + "**/b");
  std::string path;
  for (int k = 0; k < 3000; ++k) path += "a/";
  EXPECT_FALSE(r.matches(path + "c"));
  EXPECT_TRUE(r.matches(path + "b"));
}

}  // namespace
}  // namespace skelvane::glob
