// Glob patterns for window and web-view labels and for the opener's URL scope.
//
// Syntax: `?` one character (a Unicode scalar, not a byte), `*` any run,
// `**` any run that forms a whole path component, `[abc]`, `[a-z]`, `[!abc]`
// one character in / outside a set (the first member may be `]`); everything
// else is literal and there is no escape character (`[*]` matches a star).
//
// Matching is over the whole candidate, case-sensitive; `/` and `\` are
// ordinary characters for the wildcards and sets, and a `/` or `\` written as
// a literal matches either. Matching runs in O(pattern x candidate) time with
// no backtracking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::glob {

// Why a text is not a pattern. `position` counts characters (code points)
// from 0.
struct SyntaxError {
  std::size_t position = 0;
  std::string message;
};

inline constexpr std::string_view kInvalidRange = "invalid range pattern";
inline constexpr std::string_view kInvalidWildcards = "wildcards are either regular `*` or recursive `**`";
inline constexpr std::string_view kInvalidRecursive = "recursive wildcards must form a single path component";

struct Options {
  // A literal `/` or `\` in the pattern matches either separator.
  bool separators_interchangeable = true;
};

class Pattern {
 public:
  // On failure the error message reads "glob pattern error at character N: "
  // followed by one of the three texts above; `detail`, when given, receives
  // the position and the bare text.
  static Result<Pattern> compile(std::string_view text, SyntaxError* detail = nullptr);
  static Result<Pattern> compile(std::string_view text, Options options, SyntaxError* detail = nullptr);

  // True when the pattern matches the whole candidate.
  bool matches(std::string_view candidate) const;

  const std::string& text() const { return text_; }

 private:
  enum class Kind : uint8_t {
    Literal,   // one character, `ch`
    AnyChar,   // `?`
    Set,       // bracket expression: members_[first, first + count)
    Star,      // any run
    SkipOver,  // epsilon over the next `count` tokens (the empty form of `**/`)
  };
  struct Token {
    Kind kind;
    bool negated = false;
    char32_t ch = 0;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  struct Range {
    char32_t lo, hi;
  };

  Pattern() = default;
  bool token_accepts(const Token& token, char32_t c) const;
  bool literal_equals(std::string_view candidate) const;

  std::string text_;
  std::vector<Token> tokens_;
  std::vector<Range> members_;
  Options options_;
  bool plain_literal_ = false;  // no wildcard at all: a byte comparison decides
  // The leading literal tokens as UTF-8, compared bytewise before the
  // automaton starts at token `prefix_tokens_`.
  std::string prefix_bytes_;
  std::size_t prefix_tokens_ = 0;
};

}  // namespace skelvane::glob
