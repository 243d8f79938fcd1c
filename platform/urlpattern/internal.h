// Pieces of the URL pattern compiler shared by its source files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <regex>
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
  std::string name;             // a named group's name
  bool part_group = false;      // a part's own group
  bool always_matched = false;  // a part group that every match passes through
};

struct RegexpScope {
  // The whole component's groups; none to only check the syntax and list
  // the named groups.
  const std::vector<CaptureInfo>* captures = nullptr;
  std::size_t own_group = 0;  // the capture number of the part's own group
  bool ignore_case = false;
};

struct TranslatedRegexp {
  std::string text;                 // for the std::regex ECMAScript dialect
  std::vector<std::string> groups;  // the capturing groups inside, in order ("" when unnamed)
};

// Checks a regular-expression group against the page-side dialect and
// rewrites it for the engine; refuses what the engine cannot do exactly.
Result<TranslatedRegexp> translate_regexp(std::string_view source, const RegexpScope& scope);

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
  std::shared_ptr<const std::regex> regex_;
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

// Longest input the regular-expression engine is given; longer inputs match
// nothing, so a pattern with groups cannot take unbounded time or stack.
inline constexpr std::size_t kRegexInputLimit = 4096;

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
