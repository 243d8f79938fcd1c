#include "platform/glob/glob.h"

#include "platform/common/utf.h"

#include <array>
#include <bit>
#include <utility>

namespace skelvane::glob {
namespace {

// Bytes that do not start a well-formed UTF-8 sequence become one character
// each, outside the Unicode range, so they match only themselves (or `?`).
constexpr char32_t kRawByteBase = 0x110000;

char32_t next_char(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  if (auto cp = decode_utf8(s, pos)) return *cp;
  pos = start + 1;
  return kRawByteBase + static_cast<unsigned char>(s[start]);
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

bool is_separator_byte(char c) { return c == '/' || c == '\\'; }

bool bytes_equal(std::string_view a, std::string_view b, bool separators_interchangeable) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] == b[k]) continue;
    if (separators_interchangeable && is_separator_byte(a[k]) && is_separator_byte(b[k])) continue;
    return false;
  }
  return true;
}

// State sets of the matcher: one bit per token position plus the accepting
// position. Patterns of up to 255 tokens stay on the stack.
class StateSet {
 public:
  explicit StateSet(std::size_t states) : words_((states + 63) / 64) {
    if (words_ > inline_.size()) heap_.assign(words_, 0);
    data_ = words_ > inline_.size() ? heap_.data() : inline_.data();
  }
  StateSet(const StateSet&) = delete;
  StateSet& operator=(const StateSet&) = delete;

  void clear() {
    for (std::size_t w = 0; w < words_; ++w) data_[w] = 0;
  }
  void set(std::size_t i) { data_[i / 64] |= uint64_t{1} << (i % 64); }
  bool test(std::size_t i) const { return (data_[i / 64] >> (i % 64)) & 1; }
  bool empty() const {
    for (std::size_t w = 0; w < words_; ++w) {
      if (data_[w] != 0) return false;
    }
    return true;
  }
  // Calls f(i) for every member in ascending order, including members that f
  // itself adds above i.
  template <class F>
  void for_each(F&& f) {
    for (std::size_t w = 0; w < words_; ++w) {
      uint64_t bits = data_[w];
      while (bits != 0) {
        const int b = std::countr_zero(bits);
        f(w * 64 + static_cast<std::size_t>(b));
        bits = b == 63 ? 0 : data_[w] & (~uint64_t{0} << (b + 1));
      }
    }
  }
  void swap(StateSet& other) {
    // Only sets of one size are swapped; swap contents word by word.
    for (std::size_t w = 0; w < words_; ++w) std::swap(data_[w], other.data_[w]);
  }

 private:
  std::size_t words_;
  std::array<uint64_t, 4> inline_{};
  std::vector<uint64_t> heap_;
  uint64_t* data_;
};

}  // namespace

Result<Pattern> Pattern::compile(std::string_view text, SyntaxError* detail) {
  return compile(text, Options{}, detail);
}

Result<Pattern> Pattern::compile(std::string_view text, Options options, SyntaxError* detail) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_char(text, pos));

  auto fail = [&](std::size_t position, std::string_view message) -> Result<Pattern> {
    if (detail != nullptr) *detail = SyntaxError{position, std::string(message)};
    return Error{"glob pattern error at character " + std::to_string(position) + ": " + std::string(message)};
  };

  Pattern p;
  p.text_ = std::string(text);
  p.options_ = options;
  const std::size_t n = chars.size();
  std::size_t i = 0;
  bool wildcard = false;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'?') {
      p.tokens_.push_back({Kind::AnyChar});
      wildcard = true;
      ++i;
    } else if (c == U'*') {
      wildcard = true;
      const std::size_t start = i;
      while (i < n && chars[i] == U'*') ++i;
      const std::size_t run = i - start;
      if (run > 2) return fail(start + 2, kInvalidWildcards);
      if (run == 1) {
        p.tokens_.push_back({Kind::Star});
        continue;
      }
      if (start > 0 && !is_separator(chars[start - 1])) return fail(start - 1, kInvalidRecursive);
      if (i == n) {
        p.tokens_.push_back({Kind::Star});
      } else if (is_separator(chars[i])) {
        // `**/` stands for zero or more whole components: either nothing, or
        // any run that ends in a separator.
        p.tokens_.push_back({Kind::SkipOver, false, 0, 0, 2});
        p.tokens_.push_back({Kind::Star});
        p.tokens_.push_back({Kind::Literal, false, chars[i]});
        ++i;
      } else {
        return fail(i, kInvalidRecursive);
      }
    } else if (c == U'[') {
      std::size_t j = i + 1;
      bool negated = false;
      if (j < n && chars[j] == U'!') {
        negated = true;
        ++j;
      }
      // The first member may be `]`, so the closing bracket is looked for
      // after it.
      if (j >= n) return fail(i, kInvalidRange);
      std::size_t close = j + 1;
      while (close < n && chars[close] != U']') ++close;
      if (close >= n) return fail(i, kInvalidRange);
      Token t{Kind::Set, negated, 0, static_cast<uint32_t>(p.members_.size()), 0};
      for (std::size_t k = j; k < close;) {
        if (k + 2 < close && chars[k + 1] == U'-') {
          p.members_.push_back({chars[k], chars[k + 2]});
          k += 3;
        } else {
          p.members_.push_back({chars[k], chars[k]});
          k += 1;
        }
      }
      t.count = static_cast<uint32_t>(p.members_.size()) - t.first;
      p.tokens_.push_back(t);
      wildcard = true;
      i = close + 1;
    } else {
      p.tokens_.push_back({Kind::Literal, false, c});
      ++i;
    }
  }
  p.plain_literal_ = !wildcard;
  // Leading literals that are whole characters: the candidate holds them iff
  // it starts with their UTF-8 bytes, since well-formed sequences decode the
  // same whatever follows. Stray bytes stay with the automaton, whose
  // decoding of them depends on the bytes after them.
  while (p.prefix_tokens_ < p.tokens_.size() && p.tokens_[p.prefix_tokens_].kind == Kind::Literal &&
         p.tokens_[p.prefix_tokens_].ch < kRawByteBase) {
    append_utf8(p.prefix_bytes_, p.tokens_[p.prefix_tokens_].ch);
    ++p.prefix_tokens_;
  }
  return p;
}

bool Pattern::token_accepts(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Kind::Literal:
      return token.ch == c || (options_.separators_interchangeable && is_separator(token.ch) && is_separator(c));
    case Kind::AnyChar: return true;
    case Kind::Set: {
      bool in = false;
      for (uint32_t k = token.first; k < token.first + token.count && !in; ++k) {
        in = members_[k].lo <= c && c <= members_[k].hi;
      }
      return in != token.negated;
    }
    case Kind::Star:
    case Kind::SkipOver: break;
  }
  return false;
}

bool Pattern::literal_equals(std::string_view candidate) const {
  // Decoding is a bijection between byte strings and character strings, and
  // a separator byte is one character wherever it stands, so for a pattern of
  // literals only a byte comparison gives the same answer.
  return bytes_equal(text_, candidate, options_.separators_interchangeable);
}

bool Pattern::matches(std::string_view candidate) const {
  if (plain_literal_) return literal_equals(candidate);

  // A simulation of the pattern's automaton: the set of token positions
  // reachable after each character. Every character costs at most one visit
  // per position, whatever the pattern.
  if (candidate.size() < prefix_bytes_.size() ||
      !bytes_equal(prefix_bytes_, candidate.substr(0, prefix_bytes_.size()), options_.separators_interchangeable)) {
    return false;
  }
  candidate.remove_prefix(prefix_bytes_.size());
  const std::size_t m = tokens_.size();
  if (prefix_tokens_ + 1 == m && tokens_[prefix_tokens_].kind == Kind::Star) return true;

  StateSet current(m + 1);
  StateSet next(m + 1);

  auto close = [&](StateSet& s) {
    s.for_each([&](std::size_t i) {
      if (i >= m) return;
      const Token& t = tokens_[i];
      if (t.kind == Kind::Star) {
        s.set(i + 1);
      } else if (t.kind == Kind::SkipOver) {
        s.set(i + 1);
        s.set(i + 1 + t.count);
      }
    });
  };

  current.set(prefix_tokens_);
  close(current);
  for (std::size_t pos = 0; pos < candidate.size();) {
    const char32_t c = next_char(candidate, pos);
    next.clear();
    current.for_each([&](std::size_t i) {
      if (i >= m) return;
      const Token& t = tokens_[i];
      if (t.kind == Kind::Star) {
        next.set(i);
      } else if (t.kind != Kind::SkipOver && token_accepts(t, c)) {
        next.set(i + 1);
      }
    });
    close(next);
    current.swap(next);
    if (current.empty()) return false;
  }
  return current.test(m);
}

}  // namespace skelvane::glob
