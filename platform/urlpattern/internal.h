// Pieces of the URL pattern compiler shared by its source files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"
#include "platform/urlpattern/urlpattern.h"

namespace skelvane::urlpattern::detail {

// --- text helpers (input is UTF-8; code points decoded lossily) ---
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
char32_t first_code_point(std::string_view s);
bool is_valid_name_code_point(char32_t c, bool first);

// --- tokenizer ---
enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
enum class TokenizePolicy { Strict, Lenient };

struct Token {
  TokenType type;
  std::size_t index;  // code point index into the input
  std::string value;  // UTF-8
};

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy);

// --- pattern parser ---
enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // "" or one ASCII code point
  std::string prefix;
  bool ignore_case = false;
};

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode);
std::string escape_pattern_string(std::string_view s);
std::string escape_regexp_string(std::string_view s);
std::string segment_wildcard_regexp(const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);
// The regular expression the parts stand for, as the pattern syntax defines
// it, and the group names in order.
std::string generate_regexp_string(const std::vector<Part>& parts, const PatternOptions& options,
                                   std::vector<std::string>* names);

// --- regular-expression groups ---
// One capturing group of a component's regular expression, in order: each
// non-fixed part's own group, followed by the named groups inside its
// regular expression.
struct CaptureInfo {
  std::string name;         // a named group's name
  bool part_group = false;  // a part's own group
};

struct RegexpScope {
  // The whole component's groups; none to only check the syntax and list
  // the named groups.
  const std::vector<CaptureInfo>* captures = nullptr;
  bool ignore_case = false;
};

struct TranslatedRegexp {
  std::string text;                 // in the dialect of `Regex`
  std::vector<std::string> groups;  // the capturing groups inside, in order ("" when unnamed)
};

// Checks a regular-expression group against the page-side dialect and
// rewrites it for the engine; refuses what the engine cannot do exactly.
Result<TranslatedRegexp> translate_regexp(std::string_view source, const RegexpScope& scope);

// --- the regular-expression engine ---
// Longest input the engine is given; longer inputs match nothing.
inline constexpr std::size_t kRegexInputLimit = 4096;
// Steps one match may take (a step is one instruction; the groups the
// pattern syntax generates take about 15 per input character).
inline constexpr std::size_t kMatchStepLimit = std::size_t{1} << 22;
// States one match remembers; past this it goes on without remembering more.
inline constexpr std::size_t kMemoLimit = std::size_t{1} << 18;
// Choice points and saved registers one match may hold at once; more cut it
// off as the step limit does.
inline constexpr std::size_t kMatchStackLimit = std::size_t{1} << 20;

// What one match took.
struct MatchStats {
  std::size_t steps = 0;
  bool exhausted = false;  // cut off by a limit below
};

// A compiled expression of the dialect the translator and the pattern
// syntax emit (ASCII brackets, escapes, groups, look-arounds, back
// references, repeats), matched over bytes with the page-side semantics.
//
// What holds for time and memory: without back references a choice point is
// tried at most once per input position and state of the repeats around it
// (their counts, and where the current iteration began when it may match
// nothing), while up to kMemoLimit such states are remembered; where every
// repeated body consumes input (as in all the pattern syntax generates) that
// is linear in the input length, times the expression's size and the counts
// of the repeats around each choice point. With back
// references nothing is remembered and the work can grow exponentially.
// Either way a match ends after kMatchStepLimit steps or when it would hold
// more than kMatchStackLimit choice points and saved registers; a match cut
// off so counts as no match, and its MatchStats say it was cut off.
class Regex {
 public:
  struct Span {
    std::size_t begin, length;
  };
  struct Program;

  static Result<Regex> compile(std::string_view text, bool ignore_case);
  std::size_t capture_count() const;
  // An anchored match at the start of the input: group 0 and every
  // capturing group (none when it took no part); none when it fails.
  std::optional<std::vector<std::optional<Span>>> match(std::string_view input, MatchStats* stats = nullptr) const;

 private:
  std::shared_ptr<const Program> p_;
};

// --- one compiled component ---
class ComponentMatcher {
 public:
  static Result<ComponentMatcher> compile(std::string_view input, const EncodingCallback& encode,
                                          const PatternOptions& options);

  bool matches(std::string_view input) const;
  // Group values in order of `names()`; none when the input does not match.
  std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const;

  const std::string& pattern_string() const { return pattern_string_; }
  const std::vector<std::string>& names() const { return names_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

 private:
  // Fixed text and full wildcards only: literals[0] * literals[1] * ... literals[n].
  bool fast_ = false;
  std::vector<std::string> literals_;
  std::optional<Regex> regex_;
  std::string pattern_string_;
  std::vector<std::string> names_;
  // The capture number of each name's group.
  std::vector<std::size_t> capture_of_;
  // Groups that stand alone under "?": an empty capture there means the
  // optional group did not take part (an empty iteration never counts).
  std::vector<bool> bare_optional_;
  bool has_regexp_groups_ = false;

  bool fast_match(std::string_view input, std::vector<std::pair<std::size_t, std::size_t>>* spans) const;
};

// --- canonicalisation of fixed text and of dictionary inputs ---
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

}  // namespace skelvane::urlpattern::detail
