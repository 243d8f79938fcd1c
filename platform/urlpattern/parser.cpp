// Pattern strings to part lists, part lists back to normalised pattern
// strings and to regular expressions.
#include <algorithm>

#include "platform/common/ascii.h"
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

// Regexp text of a full wildcard; add_part classifies a group whose regexp equals it as
// FullWildcard, and both generators write it back out.
constexpr std::string_view kFullWildcardRegexp = ".*";

Error syntax_error(std::string what) { return Error{"invalid pattern: " + std::move(what)}; }

// Single-use parser: run walks tokens_ through index_, gathers literal text in pending_ and
// appends finished parts to parts_, so each input needs a new instance because index_ and the
// counters are never reset.
class PatternParser {
 public:
  // The segment wildcard is built once from the delimiter so add_part can recognise an explicit
  // regexp that spells it out.
  PatternParser(const PatternOptions& options, const EncodingCallback& encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass tries, in order, a name or regexp group, plain text, a braced group, and finally the
  // End token. Example with options prefix "/": tokens Char '/', Name 'id', End give one
  // SegmentWildcard part named "id" with prefix "/"; with Char '.' instead, '.' goes into pending_
  // and the group gets no prefix.
  Result<std::vector<Part>> run(std::string_view input) {
    // Tokenizer errors are passed back to the caller unchanged.
    auto tokens = tokenize(decode_utf8(input), TokenizePolicy::Strict);
    if (!tokens) return tokens.error();
    tokens_ = std::move(tokens.value());
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      // With a name present only a Regexp token is taken, so in ":id*" the asterisk stays behind
      // and try_consume_modifier reads it as ZeroOrMore.
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string();
        // Outside braces only a character equal to options_.prefix can become a group prefix; any
        // other character becomes literal text before the group.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Literal text collected so far becomes its own part first, which keeps parts in source
        // order.
        if (auto r = flush_pending(); !r) return r.error();
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) return r.error();
        continue;
      }
      // A character not followed by a group is literal, as is an escaped character.
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // Braced form "{prefix :name(regexp) suffix}modifier"; prefix and suffix are runs of plain
      // or escaped characters.
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return unexpected();
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r) return r.error();
        continue;
      }
      // Any token not handled above must be End; trailing literal text is flushed first so it is
      // not lost.
      if (auto r = flush_pending(); !r) return r.error();
      if (!try_consume(TokenType::End)) return unexpected();
    }
    return std::move(parts_);
  }

 private:
  // Held by reference, so the options and the callback must outlive the parser.
  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  // Unencoded literal text waiting to be emitted as one FixedText part.
  std::string pending_;
  std::size_t index_ = 0;
  // Counter for unnamed groups, which get the names "0", "1", … in order of appearance.
  std::size_t next_numeric_name_ = 0;

  Error unexpected() const {
    // When index_ has run past the end, the last token is reported instead.
    const Token& t = tokens_[std::min(index_, tokens_.size() - 1)];
    if (t.type == TokenType::End) return syntax_error("unexpected end");
    return syntax_error("unexpected '" + t.value + "' at position " + std::to_string(t.index));
  }

  // Returned pointers stay valid because tokens_ is not changed after run fills it.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // An asterisk counts as a wildcard only when there is no name; after a name it is left for the
  // modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // Collects consecutive plain and escaped characters; returns "" when there are none.
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }

  // On an encoding failure pending_ keeps its text and the error is returned.
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return encoded.error();
    pending_.clear();
    Part part;
    part.type = PartType::FixedText;
    part.value = std::move(encoded.value());
    parts_.push_back(std::move(part));
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    // Values other than "?", "*" and "+" leave the modifier as None.
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::Optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::ZeroOrMore;
      else if (modifier_token->value == "+")
        modifier = Modifier::OneOrMore;
    }
    // A braced text with no group and no modifier, such as "{abc}", merges into the surrounding
    // literal text; the suffix is always empty here because the first consume_text took all the
    // text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // Literal text with a modifier, e.g. "{abc}?", becomes one FixedText part carrying the
    // modifier; an empty "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return encoded.error();
      Part part;
      part.type = PartType::FixedText;
      part.value = std::move(encoded.value());
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return {};
    }
    // No regexp means a segment wildcard, an asterisk means ".*", and otherwise the written regexp
    // is used.
    std::string regexp_value;
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::Asterisk)
      regexp_value = kFullWildcardRegexp;
    else
      regexp_value = regexp_or_wildcard->value;
    Part part;
    part.type = PartType::Regexp;
    // An explicit regexp equal to a wildcard is stored as that wildcard with an empty value; with
    // delimiter "/", ":id([^\/]+?)" becomes a SegmentWildcard, and the generators rebuild the
    // regexp.
    if (regexp_value == segment_wildcard_) {
      part.type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      part.type = PartType::FullWildcard;
      regexp_value.clear();
    }
    part.value = std::move(regexp_value);
    if (name_token)
      part.name = name_token->value;
    else
      part.name = std::to_string(next_numeric_name_++);
    // The new name is compared against every earlier group.
    for (const Part& p : parts_) {
      if (p.type != PartType::FixedText && p.name == part.name)
        return syntax_error("duplicate group name '" + part.name + "'");
    }
    // Prefix and suffix are encoded separately, and the part is pushed only after both succeed.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    part.prefix = std::move(encoded_prefix.value());
    part.suffix = std::move(encoded_suffix.value());
    part.modifier = modifier;
    parts_.push_back(std::move(part));
    return {};
  }
};

// Returns "" for None, so callers can append the result without checking.
std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::Optional: return "?";
    case Modifier::ZeroOrMore: return "*";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

// Steps back over at most three UTF-8 continuation bytes (10xxxxxx) to reach the lead byte of the
// last code point. For "é" (C3 A9), i goes from 1 to 0 and "é" is decoded; an empty input gives 0.
char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
  const std::u32string cps = decode_utf8(s.substr(i));
  return cps.empty() ? 0 : cps.back();
}

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode) {
  // A new parser is built for each call.
  return PatternParser(options, encode).run(input);
}

// Puts a backslash before each pattern syntax character, byte by byte; "a+b" becomes "a\+b", and
// multi-byte UTF-8 passes through unchanged because every listed character is ASCII.
std::string escape_pattern_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Same scheme for regexp syntax; "/a.b" becomes "\/a\.b".
std::string escape_regexp_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string segment_wildcard_regexp(const PatternOptions& options) {
  // A lazy run of one or more characters outside the delimiter; delimiter "/" gives "[^\/]+?".
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Writes each part back in pattern syntax, adding braces only where the text would otherwise be
// read differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
      } else {
        // A modifier on literal text needs braces so it covers the whole text: "ab" with Optional
        // gives "{ab}?".
        result += "{" + escape_pattern_string(part.value) + "}";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Names starting with a digit are the generated ones and are not written; an empty name counts
    // as custom.
    const bool custom_name = part.name.empty() || !is_ascii_digit(part.name[0]);
    // Outside braces the parser attaches only options.prefix, so a suffix or any other prefix
    // needs braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":id" followed by text starting with a name character, or by an unnamed group written
    // as "(…)", would absorb what follows, so it is braced: ":id" then "x" gives "{:id}x".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // With options prefix "/", literal "a/" followed by ":id" would make "/" the group prefix;
    // writing "a/{:id}" keeps it as literal text.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !options.prefix.empty() && !previous->value.empty() &&
        last_code_point(previous->value) == first_code_point(options.prefix)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // An unnamed segment wildcard is written as its explicit regexp, which the parser classifies
      // as a wildcard again.
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" is used only where it cannot be read as a modifier of the previous group;
      // otherwise "(.*)" is written.
      if (!custom_name && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None ||
                           needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexp;
        result += ")";
      }
    }
    // Inside braces a suffix starting with a name character is escaped so it does not extend the
    // name, as in "{:id\x}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// Builds an anchored "^…$" regexp and appends one name to *names for each non-literal part, in
// emission order.
std::string generate_regexp_string(const std::vector<Part>& parts, const PatternOptions& options,
                                   std::vector<std::string>* names) {
  // An empty delimiter would give "[^]", which the regex engine does not
  // read as "any character"; say it the portable way.
  const std::string segment = options.delimiter.empty() ? std::string("[\\s\\S]+?") : segment_wildcard_regexp(options);
  std::string result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // A non-capturing group makes the modifier apply to the whole literal text.
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    names->push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard)
      value = segment;
    else if (part.type == PartType::FullWildcard)
      value = kFullWildcardRegexp;
    const std::string_view mod = modifier_string(part.modifier);
    if (part.prefix.empty() && part.suffix.empty()) {
      // "?" goes directly on the capture; "*" and "+" are wrapped so the capture spans all
      // repetitions: value v with "+" gives "((?:v)+)".
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        result += "(" + value + ")";
        result += mod;
      } else {
        result += "((?:" + value + ")";
        result += mod;
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      // With prefix "/" on an optional segment: "(?:\/([^\/]+?))?".
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      result += mod;
      continue;
    }
    // The capture holds the first value and each later suffix, prefix and value, so for prefix "/"
    // and "+" it includes the inner separators; "+" is expressed by the structure, and ZeroOrMore
    // adds a trailing "?".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return result;
}

}  // namespace skelvane::urlpattern::detail
