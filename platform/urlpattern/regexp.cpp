// Regular-expression groups of a pattern: checked against the page-side
// dialect (Unicode-sets mode, as browsers compile URL patterns) and
// rewritten into the plain dialect of the engine (engine.cpp).
//
// Component inputs are always ASCII (URL serialisation percent-encodes or
// punycodes every other code point), so classes are computed as sets of
// ASCII characters: set operations, strings and case folding are worked out
// here, and the engine only ever sees plain ASCII brackets. A literal code
// point beyond ASCII becomes its UTF-8 bytes.
#include <algorithm>
#include <bitset>
#include <optional>
#include <cstdint>
#include <set>

#include "platform/common/ascii.h"
#include "platform/common/utf.h"
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

using Ascii = std::bitset<128>;

// Code points beyond ASCII whose simple case folding is an ASCII letter.
constexpr char32_t kKelvinSign = 0x212A;  // folds to 'k'
// emit_code_point, fold_range and fold_string map these two to their ASCII letters when
// ignore_case is set.
constexpr char32_t kLongS = 0x017F;       // folds to 's'
// Counts are passed on saturated here (the engine's own ceiling): no input
// tells a larger count from this one within the step limit.
constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 32;
// Groups and classes nest at most this deep (the parsers here and in the
// engine recurse).
constexpr std::size_t kMaxNesting = 64;

Error syntax(const std::string& what) { return Error{"invalid regular expression: " + what}; }

// These characters, and '/', are accepted as identity escapes by character_escape.
bool is_syntax_char(char c) { return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos; }

// The range is clipped to ASCII: range_set(0x60, 0x212A) holds 0x60–0x7F, and any lo above 127
// gives the empty set.
Ascii range_set(char32_t lo, char32_t hi) {
  Ascii s;
  for (char32_t c = lo; c <= hi && c < 128; ++c) s.set(c);
  return s;
}

Ascii digits() { return range_set('0', '9'); }
Ascii spaces() {
  Ascii s;
  for (char c : std::string_view("\t\n\v\f\r ")) s.set(static_cast<unsigned char>(c));
  return s;
}
// [A-Za-z0-9_].
Ascii word_chars() { return range_set('a', 'z') | range_set('A', 'Z') | digits() | range_set('_', '_'); }

// Property escapes: which ASCII characters each name stands for.
enum class Kind { Category, Script, ScriptExtensions, Binary };
// Bit c of low stands for character c and bit c of high for character 64 + c; property_escape
// decodes them this way.
struct Property {
  Kind kind;
  std::string_view name;
  std::uint64_t low, high;  // characters 0-63 and 64-127
};
#include "platform/urlpattern/property_tables.inc"

bool is_property_name(std::string_view s, bool digits) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(),
                     [digits](char c) { return c == '_' || is_ascii_alpha(c) || (digits && is_ascii_digit(c)); });
}

// Linear search; both the kind and the exact name must match.
const Property* find_property(Kind kind, std::string_view name) {
  for (const Property& p : kProperties) {
    if (p.kind == kind && p.name == name) return &p;
  }
  return nullptr;
}

// A set of characters and of strings other than one character long.
struct ClassSet {
  Ascii chars;
  // Strings whose length is not one code point, including the empty string from "\q{}"; single
  // characters are kept in chars.
  std::set<std::u32string> strings;
};

// Recursive-descent translator that emits into out_ while it parses, in a single pass; names_ gets
// one entry per capturing group in order of its opening parenthesis, empty for unnamed groups.
class Translator {
 public:
  Translator(std::string_view source, const RegexpScope& scope) : src_(source), scope_(scope) {}

  Result<TranslatedRegexp> run() {
    for (char c : src_) {
      // Any byte above 0x7F is rejected before parsing begins.
      if (static_cast<unsigned char>(c) > 0x7F) return syntax("non-ASCII character");
    }
    if (auto r = disjunction(); !r) return r.error();
    // disjunction stops at a ')' it cannot close, so leftover input here means an unmatched ')'.
    if (!at_end()) return syntax("unmatched ')'");
    return TranslatedRegexp{std::move(out_), std::move(names_)};
  }

 private:
  std::string_view src_;
  const RegexpScope& scope_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<std::string> names_;
  std::size_t depth_ = 0;

  bool at_end() const { return pos_ >= src_.size(); }
  // Returns '\0' past the end, which is why eat(char) also checks at_end.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }
  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  bool eat(std::string_view s) {
    // substr clips at the end, so a partial match near the end fails.
    if (src_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  // --- emission ---

  // The characters an input character matches: with case folding, every
  // character whose folded form is in the (already folded) set.
  std::string emit_set(const Ascii& set) const {
    Ascii e;
    for (char32_t c = 0; c < 128; ++c) {
      // Under ignore_case an input character matches when its lower-case form is in the set, so a
      // set holding 'k' emits "[\x4b\x6b]". Every character is written as \xHH, and adjacent runs
      // collapse into ranges.
      if (set[scope_.ignore_case ? ascii_lower(c) : c]) e.set(c);
    }
    // The empty set becomes a class that matches nothing.
    if (e.none()) return "[^\\s\\S]";
    std::string out = "[";
    for (std::size_t c = 0; c < 128;) {
      if (!e[c]) {
        ++c;
        continue;
      }
      std::size_t end = c;
      while (end + 1 < 128 && e[end + 1]) ++end;
      out += hex_escape(static_cast<char>(c));
      if (end > c) out += "-" + hex_escape(static_cast<char>(end));
      c = end + 1;
    }
    return out + "]";
  }

  static std::string hex_escape(char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    // '/' becomes "\x2f".
    return std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
  }

  static bool plain(char32_t c) { return c == '_' || (c < 0x80 && is_ascii_alnum(static_cast<unsigned char>(c))); }

  // Letters, digits and '_' are written literally and other ASCII characters as \xHH. Beyond
  // ASCII, the UTF-8 bytes are grouped so a quantifier covers all of them: U+00E9 gives
  // "(?:\xc3\xa9)".
  std::string emit_code_point(char32_t c) const {
    if (scope_.ignore_case && c == kKelvinSign) c = 'k';
    if (scope_.ignore_case && c == kLongS) c = 's';
    if (plain(c)) return std::string(1, static_cast<char>(c));
    if (c < 128) return hex_escape(static_cast<char>(c));
    // A lone surrogate is no character of any UTF-8 input.
    if (c >= 0xD800 && c <= 0xDFFF) return "[^\\s\\S]";
    std::string bytes;
    append_utf8(bytes, c);
    std::string out = "(?:";
    for (char b : bytes) out += hex_escape(b);
    return out + ")";
  }

  std::string emit_class(const ClassSet& s) const {
    if (s.strings.empty()) return emit_set(s.chars);
    // Longest strings first, then single characters, then the empty string.
    std::vector<std::u32string> strings(s.strings.begin(), s.strings.end());
    std::stable_sort(strings.begin(), strings.end(),
                     [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
    std::string out = "(?:";
    bool empty = false;
    for (const auto& str : strings) {
      if (str.empty()) {
        empty = true;
        continue;
      }
      for (char32_t c : str) out += emit_code_point(c);
      out += "|";
    }
    out += emit_set(s.chars);
    if (empty) out += "|";
    return out + ")";
  }

  // --- case folding and complements, on ASCII ---

  Ascii fold(const Ascii& s) const {
    if (!scope_.ignore_case) return s;
    Ascii out;
    for (char32_t c = 0; c < 128; ++c) {
      if (s[c]) out.set(ascii_lower(c));
    }
    return out;
  }
  Ascii fold_range(char32_t lo, char32_t hi) const {
    Ascii s = fold(range_set(lo, hi));
    if (scope_.ignore_case && lo <= kKelvinSign && kKelvinSign <= hi) s.set('k');
    if (scope_.ignore_case && lo <= kLongS && kLongS <= hi) s.set('s');
    return s;
  }
  std::u32string fold_string(std::u32string s) const {
    if (!scope_.ignore_case) return s;
    for (char32_t& c : s) {
      if (c == kKelvinSign)
        c = 'k';
      else if (c == kLongS)
        c = 's';
      else
        c = ascii_lower(c);
    }
    return s;
  }
  // Everything not in the set; with case folding only folded characters
  // count, so upper-case letters stay out.
  Ascii complement(const Ascii& s) const {
    Ascii all;
    all.set();
    if (scope_.ignore_case) all &= ~range_set('A', 'Z');
    return all & ~s;
  }

  Result<Ascii> class_escape(char e) const {
    switch (e) {
      case 'd': return digits();
      case 'D': return complement(digits());
      case 's': return spaces();
      case 'S': return complement(spaces());
      // \w is folded so that its upper-case letters do not stay in the set; \d and \s contain no
      // letters.
      case 'w': return fold(word_chars());
      case 'W': return complement(fold(word_chars()));
      default: break;
    }
    return syntax(std::string("invalid escape \\") + e);
  }

  // --- outside classes ---

  Result<void> disjunction() {
    if (auto r = alternative(); !r) return r;
    while (eat('|')) {
      out_ += '|';
      if (auto r = alternative(); !r) return r;
    }
    return {};
  }

  Result<void> alternative() {
    while (!at_end() && peek() != '|' && peek() != ')') {
      if (auto r = term(); !r) return r;
    }
    return {};
  }

  // Anchors and \b/\B are copied verbatim and marked unquantifiable, so a following quantifier is
  // an error. '.' excludes only \n and \r; a '{' that starts a valid count means nothing to
  // repeat, and any other '{' is a lone brace.
  Result<void> term() {
    const char c = peek();
    bool quantifiable = true;
    if (c == '^' || c == '$') {
      out_ += c;
      ++pos_;
      quantifiable = false;
    } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += src_.substr(pos_, 2);
      pos_ += 2;
      quantifiable = false;
    } else if (c == '(') {
      auto q = group();
      if (!q) return q.error();
      quantifiable = q.value();
    } else if (c == '.') {
      ++pos_;
      Ascii all;
      all.set();
      all.reset('\n');
      all.reset('\r');
      out_ += emit_set(scope_.ignore_case ? complement(~all) : all);
    } else if (c == '[') {
      ++pos_;
      auto cls = class_contents_bracketed();
      if (!cls) return cls.error();
      out_ += emit_class(cls->set);
    } else if (c == '\\') {
      if (auto r = atom_escape(); !r) return r;
    } else if (c == '*' || c == '+' || c == '?') {
      return syntax("nothing to repeat");
    } else if (c == '{') {
      return syntax(quantifier_ahead() ? "nothing to repeat" : "lone {");
    } else if (c == '}' || c == ']') {
      return syntax(std::string("lone ") + c);
    } else {
      out_ += emit_code_point(static_cast<unsigned char>(c));
      ++pos_;
    }
    return quantifier(quantifiable);
  }

  // Whether a valid counted quantifier starts here.
  bool quantifier_ahead() const {
    std::size_t i = pos_ + 1;
    const std::size_t first = i;
    while (i < src_.size() && is_ascii_digit(src_[i])) ++i;
    if (i == first) return false;
    if (i < src_.size() && src_[i] == ',') {
      ++i;
      while (i < src_.size() && is_ascii_digit(src_[i])) ++i;
    }
    return i < src_.size() && src_[i] == '}';
  }

  // The digits of a count, without leading zeros ("" for zero).
  std::string_view number() {
    while (peek() == '0' && is_ascii_digit(peek(1))) ++pos_;
    const std::size_t from = pos_;
    while (is_ascii_digit(peek())) ++pos_;
    std::string_view digits = src_.substr(from, pos_ - from);
    if (digits == "0") digits = {};
    return digits;
  }

  // Compares counts as digit strings, by length and then lexically, so huge counts need no
  // conversion: "9" < "10".
  static bool count_less(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }

  // More than ten digits always exceeds 2^32, which itself has ten; shorter counts are parsed and
  // clamped, so "99999999999" and "5000000000" both give "4294967296".
  static std::string saturated(std::string_view digits) {
    if (digits.empty()) return "0";
    if (digits.size() > 10) return std::to_string(kCountCeiling);
    return std::to_string(std::min<std::uint64_t>(std::stoull(std::string(digits)), kCountCeiling));
  }

  // Emits "{min}", "{min,}" or "{min,max}" with saturated numbers; the eat('}') always succeeds
  // because quantifier_ahead has checked the form. A lazy '?' is copied, and a further quantifier
  // is rejected.
  Result<void> quantifier(bool quantifiable) {
    const char c = peek();
    const bool counted = c == '{' && quantifier_ahead();
    if (c != '*' && c != '+' && c != '?' && !counted) {
      if (c == '{') return syntax("lone {");
      return {};
    }
    if (!quantifiable) return syntax("nothing to repeat");
    if (counted) {
      ++pos_;
      const std::string_view min = number();
      std::string_view max = min;
      bool open = false;
      bool ranged = false;
      if (eat(',')) {
        ranged = true;
        open = !is_ascii_digit(peek());
        if (!open) max = number();
      }
      eat('}');
      if (!open && count_less(max, min)) return syntax("numbers out of order in {} quantifier");
      out_ += "{" + saturated(min) + (open ? "," : ranged ? "," + saturated(max) : "") + "}";
    } else {
      out_ += c;
      ++pos_;
    }
    if (eat('?')) out_ += '?';
    if (peek() == '*' || peek() == '+' || peek() == '?' || (peek() == '{' && quantifier_ahead())) {
      return syntax("nothing to repeat");
    }
    return {};
  }

  // Raises the shared depth on construction and lowers it on every return path.
  struct Nesting {
    explicit Nesting(std::size_t& d) : depth(++d) {}
    ~Nesting() { --depth; }
    std::size_t& depth;
  };

  // Returns whether the group may take a quantifier.
  Result<bool> group() {
    const Nesting nesting(depth_);
    if (depth_ > kMaxNesting) return syntax("groups nested too deeply");
    const std::size_t start = pos_;
    ++pos_;
    bool capture = false;
    if (eat("?:")) {
      out_ += "(?:";
    } else if (eat("?=") || eat("?!") || eat("?<=") || eat("?<!")) {
      // Look-arounds: not quantifiable with the Unicode flags.
      out_ += src_.substr(start, pos_ - start);
      if (auto r = disjunction(); !r) return r.error();
      if (!eat(')')) return syntax("unterminated group");
      out_ += ')';
      return false;
    } else if (eat("?<")) {
      auto name = group_name();
      if (!name) return name.error();
      names_.push_back(std::move(name.value()));
      capture = true;
    } else if (peek() == '?') {
      return syntax("modifier groups are not supported");
    } else {
      names_.emplace_back();
      capture = true;
    }
    if (capture) out_ += '(';
    if (auto r = disjunction(); !r) return r.error();
    if (!eat(')')) return syntax("unterminated group");
    out_ += ')';
    return true;
  }

  // The first character must be '$', '_' or a letter, and digits are allowed after it; the name
  // must not be empty and must end with '>'.
  Result<std::string> group_name() {
    std::string name;
    while (!at_end() && peek() != '>') {
      const char c = peek();
      const bool ok = c == '$' || c == '_' || is_ascii_alpha(c) || (!name.empty() && is_ascii_digit(c));
      if (!ok) return syntax("invalid group name");
      name += c;
      ++pos_;
    }
    if (name.empty() || !eat('>')) return syntax("invalid group name");
    return name;
  }

  Result<void> atom_escape() {
    ++pos_;
    if (at_end()) return syntax("trailing backslash");
    const char e = peek();
    if (std::string_view("dDsSwW").find(e) != std::string_view::npos) {
      ++pos_;
      auto s = class_escape(e);
      if (!s) return s.error();
      out_ += emit_set(s.value());
      return {};
    }
    if (e == 'p' || e == 'P') {
      ++pos_;
      auto p = property_escape(e == 'P');
      if (!p) return p.error();
      out_ += emit_class(p->set);
      return {};
    }
    if (e >= '1' && e <= '9') {
      std::size_t n = 0;
      while (is_ascii_digit(peek())) {
        // The value is capped at 2^20 while digits accumulate, so a long digit run does not
        // overflow; "\12" is reference 12, never an octal escape.
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(peek() - '0'), 1u << 20);
        ++pos_;
      }
      return backreference(n);
    }
    if (e == 'k') {
      ++pos_;
      if (!eat('<')) return syntax("invalid named reference");
      auto name = group_name();
      if (!name) return name.error();
      return named_backreference(name.value());
    }
    auto c = character_escape(false);
    if (!c) return c.error();
    out_ += emit_code_point(c.value());
    return {};
  }

  // The engine reads a reference as the page side does: a group that has
  // not matched (yet, or in this iteration) stands for the empty string.
  Result<void> backreference(std::size_t n) {
    // With no capture list in scope the reference is dropped, and nothing is emitted or checked.
    if (!scope_.captures) return {};
    if (n == 0 || n > scope_.captures->size()) return syntax("reference to a group that does not exist");
    // The non-capturing wrapper keeps a following digit from joining the number: "\1" then "0"
    // gives "(?:\1)0".
    out_ += "(?:\\" + std::to_string(n) + ")";
    return {};
  }

  Result<void> named_backreference(const std::string& name) {
    if (!scope_.captures) return {};
    const auto& captures = *scope_.captures;
    for (std::size_t i = 0; i < captures.size(); ++i) {
      // Only captures not marked part_group can be named this way; the number is the capture's
      // position in the scope list plus one.
      if (!captures[i].part_group && captures[i].name == name) return backreference(i + 1);
    }
    return syntax("reference to a group that does not exist");
  }

  // After the backslash; advances past the escape.
  Result<char32_t> character_escape(bool in_class) {
    const char e = peek();
    ++pos_;
    switch (e) {
      case 'f': return U'\f';
      case 'n': return U'\n';
      case 'r': return U'\r';
      case 't': return U'\t';
      case 'v': return U'\v';
      case 'c': {
        const char l = peek();
        if (!is_ascii_alpha(l)) return syntax("invalid control escape");
        ++pos_;
        // Example: 'J' (74) and 'j' (106) both give 10.
        return static_cast<char32_t>(l % 32);
      }
      case '0':
        if (is_ascii_digit(peek())) return syntax("invalid decimal escape");
        return U'\0';
      case 'x':
        if (!is_ascii_hex(peek()) || !is_ascii_hex(peek(1))) return syntax("invalid hexadecimal escape");
        pos_ += 2;
        return static_cast<char32_t>(hex_value(src_[pos_ - 2]) * 16 + hex_value(src_[pos_ - 1]));
      case 'u': return unicode_escape();
      default: break;
    }
    // Syntax characters and '/' escape to themselves everywhere; the extra punctuation and \b
    // (backspace) are accepted only inside classes.
    if (is_syntax_char(e) || e == '/') return static_cast<char32_t>(e);
    if (in_class && std::string_view("&-!#%,:;<=>@`~").find(e) != std::string_view::npos) {
      return static_cast<char32_t>(e);
    }
    if (in_class && e == 'b') return U'\b';
    return syntax(std::string("invalid escape \\") + e);
  }

  // Requires exactly four hex digits and leaves pos_ unchanged on failure.
  std::optional<char32_t> hex4() {
    if (pos_ + 4 > src_.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char h = src_[pos_ + i];
      if (!is_ascii_hex(h)) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(hex_value(h));
    }
    pos_ += 4;
    return v;
  }

  Result<char32_t> unicode_escape() {
    // The braced form accepts any number of hex digits, leading zeros included, as long as the
    // value stays at most 0x10FFFF.
    if (eat('{')) {
      char32_t v = 0;
      std::size_t count = 0;
      while (is_ascii_hex(peek())) {
        v = v * 16 + static_cast<char32_t>(hex_value(peek()));
        if (v > 0x10FFFF) return syntax("invalid Unicode escape");
        ++pos_;
        ++count;
      }
      if (count == 0 || !eat('}')) return syntax("invalid Unicode escape");
      return v;
    }
    auto v = hex4();
    if (!v) return syntax("invalid Unicode escape");
    if (*v >= 0xD800 && *v <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t save = pos_;
      pos_ += 2;
      auto low = hex4();
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) return 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
      pos_ = save;
    }
    return *v;
  }

  // --- classes (Unicode-sets mode) ---

  struct Operand {
    ClassSet set;
    // Decided by the syntax alone, not by what the set turns out to hold.
    bool may_contain_strings = false;
  };

  // After "\p" or "\P": "{name}" or "{name=value}". A property of strings
  // holds no ASCII character, only longer strings, so it is the empty set
  // that may contain strings.
  Result<Operand> property_escape(bool negated) {
    // The body runs up to the first '}' after pos_. "gc", "sc" and "scx" (or their long names)
    // select the table; a bare name is tried as a general category, then as a binary property,
    // then as a property of strings.
    const std::size_t close = src_.find('}', pos_);
    if (!eat('{') || close == std::string_view::npos) return syntax("invalid property name");
    const std::string_view body = src_.substr(pos_, close - pos_);
    pos_ = close + 1;
    const Property* found = nullptr;
    Operand op;
    if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
      const std::string_view name = body.substr(0, eq), value = body.substr(eq + 1);
      std::optional<Kind> kind;
      if (name == "General_Category" || name == "gc") kind = Kind::Category;
      if (name == "Script" || name == "sc") kind = Kind::Script;
      if (name == "Script_Extensions" || name == "scx") kind = Kind::ScriptExtensions;
      if (kind && is_property_name(value, true)) found = find_property(*kind, value);
    } else if (is_property_name(body, true)) {
      found = find_property(Kind::Category, body);
      if (!found) found = find_property(Kind::Binary, body);
      if (!found &&
          std::find(std::begin(kStringProperties), std::end(kStringProperties), body) != std::end(kStringProperties)) {
        if (negated) return syntax("negated property of strings");
        op.may_contain_strings = true;
        return op;
      }
    }
    if (!found) return syntax("invalid property name");
    Ascii set;
    for (std::size_t c = 0; c < 64; ++c) {
      set[c] = (found->low >> c) & 1;
      set[c + 64] = (found->high >> c) & 1;
    }
    // The set is folded before \P complements it, so negation works on folded characters.
    set = fold(set);
    op.set.chars = negated ? complement(set) : set;
    return op;
  }

  // After "[": the contents, the closing "]", and the negation.
  Result<Operand> class_contents_bracketed() {
    const Nesting nesting(depth_);
    if (depth_ > kMaxNesting) return syntax("classes nested too deeply");
    const bool negated = eat('^');
    auto contents = class_contents();
    if (!contents) return contents.error();
    if (!eat(']')) return syntax("unterminated character class");
    if (!negated) return contents;
    if (contents->may_contain_strings) return syntax("negated character class may contain strings");
    Operand out;
    out.set.chars = complement(contents->set.chars);
    return out;
  }

  // The contents are one of three forms that cannot be mixed: an "&&" chain, a "--" chain, or a
  // union of operands and ranges. "[]" yields the empty set.
  Result<Operand> class_contents() {
    Operand result;
    if (peek() == ']') return result;
    bool was_character = false;
    auto first = class_operand(&was_character);
    if (!first) return first.error();
    if (peek() == '&' && peek(1) == '&') {
      result = std::move(first.value());
      while (eat("&&")) {
        if (peek() == '&') return syntax("invalid set operation");
        auto next = class_operand(nullptr);
        if (!next) return next.error();
        result.set.chars &= next->set.chars;
        std::set<std::u32string> both;
        for (const auto& s : result.set.strings) {
          if (next->set.strings.count(s)) both.insert(s);
        }
        result.set.strings = std::move(both);
        // An intersection may contain strings only if every operand may; a subtraction keeps the
        // first operand's flag.
        result.may_contain_strings = result.may_contain_strings && next->may_contain_strings;
      }
      if (peek() != ']') return syntax("invalid set operation");
      return result;
    }
    if (peek() == '-' && peek(1) == '-') {
      result = std::move(first.value());
      while (eat("--")) {
        auto next = class_operand(nullptr);
        if (!next) return next.error();
        result.set.chars &= ~next->set.chars;
        for (const auto& s : next->set.strings) result.set.strings.erase(s);
      }
      if (peek() != ']') return syntax("invalid set operation");
      return result;
    }
    // A union of operands and ranges.
    Operand current = std::move(first.value());
    for (;;) {
      // For "[a-z]", the operand 'a' set range_start_, and here current is replaced by
      // fold_range('a','z') before being added, so the lone 'a' is not added on its own.
      if (was_character && peek() == '-') {
        // The last operand was one character: a range starts.
        ++pos_;
        auto hi = class_set_character();
        if (!hi) return hi.error();
        const char32_t lo = range_start_;
        if (hi.value() < lo) return syntax("range out of order in character class");
        current.set.chars = fold_range(lo, hi.value());
        was_character = false;
      }
      result.set.chars |= current.set.chars;
      result.set.strings.insert(current.set.strings.begin(), current.set.strings.end());
      result.may_contain_strings = result.may_contain_strings || current.may_contain_strings;
      // At the end of input the loop stops, and class_contents_bracketed reports the missing ']'.
      if (peek() == ']' || at_end()) break;
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        return syntax("invalid set operation");
      }
      auto next = class_operand(&was_character);
      if (!next) return next.error();
      current = std::move(next.value());
    }
    return result;
  }

  // One operand; *was_character tells whether it was a single character
  // (then range_start_ holds it, unfolded).
  Result<Operand> class_operand(bool* was_character) {
    if (was_character) *was_character = false;
    Operand op;
    if (at_end()) return syntax("unterminated character class");
    if (eat('[')) return class_contents_bracketed();
    if (peek() == '\\' && (peek(1) == 'p' || peek(1) == 'P')) {
      const char e = peek(1);
      pos_ += 2;
      return property_escape(e == 'P');
    }
    if (peek() == '\\' && std::string_view("dDsSwW").find(peek(1)) != std::string_view::npos) {
      const char e = peek(1);
      pos_ += 2;
      auto s = class_escape(e);
      if (!s) return s.error();
      op.set.chars = s.value();
      return op;
    }
    // "\q{…}" splits on '|' and folds each alternative; a single code point goes into chars only
    // when it is ASCII, and any other length, including empty, goes into strings.
    if (peek() == '\\' && peek(1) == 'q') {
      pos_ += 2;
      if (!eat('{')) return syntax("invalid escape \\q");
      std::u32string current;
      for (;;) {
        if (at_end()) return syntax("unterminated class string disjunction");
        if (peek() == '|' || peek() == '}') {
          const std::u32string folded = fold_string(current);
          if (folded.size() == 1) {
            if (folded[0] < 128) op.set.chars.set(folded[0]);
          } else {
            op.set.strings.insert(folded);
            op.may_contain_strings = true;
          }
          current.clear();
          if (eat('}')) break;
          ++pos_;
          continue;
        }
        auto c = class_set_character();
        if (!c) return c.error();
        current += c.value();
      }
      return op;
    }
    auto c = class_set_character();
    if (!c) return c.error();
    range_start_ = c.value();
    if (was_character) *was_character = true;
    op.set.chars = fold_range(c.value(), c.value());
    return op;
  }

  // Characters that are syntax inside a class must be escaped, and a doubled reserved punctuation
  // character such as "!!" is rejected; "&&" and "--" are taken earlier by class_contents.
  Result<char32_t> class_set_character() {
    if (at_end()) return syntax("unterminated character class");
    const char c = peek();
    if (c == '\\') {
      ++pos_;
      if (at_end()) return syntax("trailing backslash");
      return character_escape(true);
    }
    if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) {
      return syntax(std::string("'") + c + "' must be escaped in a character class");
    }
    if (peek(1) == c && std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos) {
      return syntax(std::string("'") + c + c + "' is reserved in a character class");
    }
    ++pos_;
    return static_cast<char32_t>(static_cast<unsigned char>(c));
  }

  char32_t range_start_ = 0;
};

}  // namespace

Result<TranslatedRegexp> translate_regexp(std::string_view source, const RegexpScope& scope) {
  // A new Translator is made per call, and scope is only referenced for the duration of the call.
  return Translator(source, scope).run();
}

}  // namespace skelvane::urlpattern::detail
