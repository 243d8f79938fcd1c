// Splits pattern text into tokens, and the UTF-8 helpers the compiler uses.
#include <algorithm>
#include <iterator>

#include "platform/urlpattern/internal.h"

#include "platform/common/utf.h"

namespace skelvane::urlpattern::detail {

namespace {

struct CodeRange {
  char32_t first, last;
};

#include "platform/urlpattern/id_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // Finds the first range starting after c and steps back one, landing on the last range whose
  // first is not above c. This needs the ranges sorted by first and not overlapping. Example:
  // ranges {0x41,0x5A} and {0x61,0x7A} with c = 0x62 step back to the second range, and 0x62 <=
  // 0x7A gives true.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  // c lies below the first range's start.
  if (it == std::begin(ranges)) return false;
  --it;
  return c <= it->last;
}

}  // namespace

std::u32string decode_utf8(std::string_view s) { return utf8_to_utf32_lossy(s); }

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  // The UTF-32 length is only a lower bound, since a code point can take up to four UTF-8 bytes.
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

char32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  // One code point takes at most four UTF-8 bytes, so only that many are decoded.
  return decode_utf8(s.substr(0, std::min<std::size_t>(4, s.size())))[0];
}

bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_') return true;
  if (first) return in_ranges(kIdStart, c);
  // The zero-width non-joiner and joiner are allowed in a name but never as its first code point;
  // '$' and '_' are allowed anywhere.
  if (c == 0x200C || c == 0x200D) return true;
  return in_ranges(kIdContinue, c);
}

namespace {

// Tracks three positions: index_ is where the current token starts, next_ is just past the code
// point in cp_, and add() moves index_ to the position it is given.
class Tokenizer {
 public:
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_next(index_);
      if (cp_ == '*') {
        add_default(TokenType::Asterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::OtherModifier);
      } else if (cp_ == '\\') {
        // A backslash as the last code point has nothing to escape; under a lenient policy it
        // becomes an InvalidChar token covering only the backslash.
        if (index_ == input_.size() - 1) {
          if (!error(next_, index_)) return fail();
          continue;
        }
        // The EscapedChar token's value is the escaped code point alone, without the backslash,
        // yet the token's position is that of the backslash.
        const std::size_t escaped = next_;
        next();
        add_with_length(TokenType::EscapedChar, next_, escaped);
      } else if (cp_ == '{') {
        add_default(TokenType::Open);
      } else if (cp_ == '}') {
        add_default(TokenType::Close);
      } else if (cp_ == ':') {
        if (!name()) return fail();
      } else if (cp_ == '(') {
        if (!regexp()) return fail();
      } else {
        add_default(TokenType::Char);
      }
    }
    // The End token has an empty value at the input's length, so the token list always ends with
    // it, even for empty input.
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  const std::u32string& input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  char32_t cp_ = 0;
  std::string error_;

  Error fail() const { return Error{error_}; }

  void next() { cp_ = input_[next_++]; }
  void seek_and_next(std::size_t i) {
    next_ = i;
    next();
  }

  void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t value_len) {
    // Token values are stored as UTF-8, and the token's position is the code-point index of its
    // start.
    tokens_.push_back(Token{type, index_, encode_utf8(std::u32string_view(input_).substr(value_pos, value_len))});
    index_ = next_pos;
  }
  void add_with_length(TokenType type, std::size_t next_pos, std::size_t value_pos) {
    add(type, next_pos, value_pos, next_pos - value_pos);
  }
  void add_default(TokenType type) { add_with_length(type, next_, index_); }

  // False when the policy makes the error fatal.
  bool error(std::size_t next_pos, std::size_t value_pos) {
    if (policy_ == TokenizePolicy::Strict) {
      error_ = "invalid pattern: unexpected character at position " + std::to_string(value_pos);
      return false;
    }
    // Under a lenient policy the span from value_pos to next_pos becomes one InvalidChar token and
    // scanning resumes at next_pos.
    add_with_length(TokenType::InvalidChar, next_pos, value_pos);
    return true;
  }

  bool name() {
    std::size_t pos = next_;
    const std::size_t start = pos;
    while (pos < input_.size()) {
      seek_and_next(pos);
      // The loop stops at the first code point that cannot continue the name, leaving pos there,
      // so that code point starts the next token.
      if (!is_valid_name_code_point(cp_, pos == start)) break;
      pos = next_;
    }
    // A ':' with no valid name after it is reported as an error covering only the ':'.
    if (pos <= start) return error(start, index_);
    add(TokenType::Name, pos, start, pos - start);
    return true;
  }

  bool regexp() {
    std::size_t depth = 1;
    std::size_t pos = next_;
    const std::size_t start = pos;
    while (pos < input_.size()) {
      seek_and_next(pos);
      // The regexp body may contain only ASCII, including escaped characters, and may not begin
      // with '?'.
      if (cp_ > 0x7F) return error(start, index_);
      if (pos == start && cp_ == '?') return error(start, index_);
      if (cp_ == '\\') {
        if (pos == input_.size() - 1) return error(start, index_);
        next();
        if (cp_ > 0x7F) return error(start, index_);
        pos = next_;
        continue;
      }
      if (cp_ == ')') {
        --depth;
        if (depth == 0) {
          pos = next_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        // A nested '(' must open a "(?" group, so its next code point is looked at and next_ is
        // then restored so that code point is scanned normally.
        if (pos == input_.size() - 1) return error(start, index_);
        const std::size_t temp = next_;
        next();
        if (cp_ != '?') return error(start, index_);
        next_ = temp;
      }
      pos = next_;
    }
    if (depth != 0) return error(start, index_);
    // pos is just past the closing ')', which the token value leaves out. For "(\d+)", start is 1,
    // pos ends at 5, and the value is the three characters "\d+".
    const std::size_t length = pos - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::Regexp, pos, start, length);
    return true;
  }
};

}  // namespace

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace skelvane::urlpattern::detail
