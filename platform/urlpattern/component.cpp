// One compiled component: a direct matcher for fixed text and full
// wildcards (every built-in pattern), a regular expression for the rest.
#include <cstring>

#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The regex engine accepts escapes that the pattern syntax's dialect
// rejects ("\H", "\m"); refuse those before it sees them, and refuse the
// forms it would read differently.
Result<void> check_regexp_group(std::string_view re) {
  bool in_class = false;
  for (std::size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    if (c == '\\') {
      if (i + 1 >= re.size()) return Error{"invalid regular expression: trailing backslash"};
      const char e = re[++i];
      if (std::string_view("dDwWsSfnrtv0bB^$\\.*+?()[]{}|/").find(e) != std::string_view::npos) continue;
      if (e >= '1' && e <= '9') continue;
      if (in_class && e == '-') continue;
      if (e == 'c' && i + 1 < re.size() && ((re[i + 1] | 0x20) >= 'a' && (re[i + 1] | 0x20) <= 'z')) {
        ++i;
        continue;
      }
      if (e == 'x' && i + 2 < re.size() && is_hex(re[i + 1]) && is_hex(re[i + 2])) {
        i += 2;
        continue;
      }
      if (e == 'u' && i + 4 < re.size() && is_hex(re[i + 1]) && is_hex(re[i + 2]) && is_hex(re[i + 3]) &&
          is_hex(re[i + 4])) {
        i += 4;
        continue;
      }
      return Error{std::string("invalid regular expression: unsupported escape \\") + e};
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < re.size() && re[i + 1] == '^') ++i;
      if (i + 1 < re.size() && re[i + 1] == ']') return Error{"invalid regular expression: empty class"};
      continue;
    }
    if (c == ']' || c == '}') return Error{std::string("invalid regular expression: lone ") + c};
    if (c == '(' && i + 2 < re.size() && re[i + 1] == '?' && re[i + 2] == '<') {
      return Error{"invalid regular expression: named and look-behind groups are not supported"};
    }
  }
  if (in_class) return Error{"invalid regular expression: unterminated class"};
  return {};
}

// Line terminators, which a wildcard ('.') does not match.
bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return true;
  }
  return false;
}

}  // namespace

Result<ComponentMatcher> ComponentMatcher::compile(std::string_view input, const EncodingCallback& encode,
                                                   const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return parts.error();
  ComponentMatcher m;
  const std::string regexp = generate_regexp_string(*parts, options, &m.names_);
  m.pattern_string_ = generate_pattern_string(*parts, options);

  bool fast = !options.ignore_case;
  for (const Part& p : *parts) {
    if (p.type == PartType::Regexp) m.has_regexp_groups_ = true;
    const bool simple = p.modifier == Modifier::None && (p.type == PartType::FixedText || p.type == PartType::FullWildcard);
    if (!simple) fast = false;
  }
  if (fast) {
    m.fast_ = true;
    std::string literal;
    for (const Part& p : *parts) {
      if (p.type == PartType::FixedText) {
        literal += p.value;
      } else {
        literal += p.prefix;
        m.literals_.push_back(std::move(literal));
        literal = p.suffix;
      }
    }
    m.literals_.push_back(std::move(literal));
    return m;
  }
  for (const Part& p : *parts) {
    if (p.type == PartType::FixedText) continue;
    m.bare_optional_.push_back(p.modifier == Modifier::Optional && p.prefix.empty() && p.suffix.empty());
  }
  for (const Part& p : *parts) {
    if (p.type != PartType::Regexp) continue;
    if (auto r = check_regexp_group(p.value); !r) return r.error();
  }
  try {
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    m.regex_ = std::make_shared<const std::regex>(regexp, flags);
  } catch (const std::regex_error& e) {
    return Error{std::string("invalid regular expression: ") + e.what()};
  }
  if (m.regex_->mark_count() != m.names_.size()) {
    return Error{"invalid regular expression: capturing groups inside a group"};
  }
  return m;
}

bool ComponentMatcher::fast_match(std::string_view input,
                                  std::vector<std::pair<std::size_t, std::size_t>>* spans) const {
  const std::size_t n = literals_.size();
  const std::string& first = literals_.front();
  if (n == 1) return input == first;
  const std::string& last = literals_.back();
  if (input.size() < first.size() + last.size()) return false;
  if (input.compare(0, first.size(), first) != 0) return false;
  if (input.compare(input.size() - last.size(), last.size(), last) != 0) return false;
  const std::size_t lo = first.size();
  const std::size_t hi = input.size() - last.size();
  // Each wildcard takes as much as it can (as a greedy ".*" would): place
  // the inner literals as late as they fit, from the right.
  std::size_t positions_small[8];
  std::vector<std::size_t> positions_big;
  std::size_t* pos = positions_small;
  if (n > 8) {
    positions_big.resize(n);
    pos = positions_big.data();
  }
  std::size_t limit = hi;
  for (std::size_t j = n - 2; j >= 1; --j) {
    const std::string& lit = literals_[j];
    if (limit < lo + lit.size()) return false;
    const std::size_t p = input.rfind(lit, limit - lit.size());
    if (p == std::string_view::npos || p < lo) return false;
    pos[j] = p;
    limit = p;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t begin = i == 1 ? lo : pos[i - 1] + literals_[i - 1].size();
    const std::size_t end = i == n - 1 ? hi : pos[i];
    if (has_line_terminator(input.substr(begin, end - begin))) return false;
    if (spans) spans->emplace_back(begin, end - begin);
  }
  return true;
}

bool ComponentMatcher::matches(std::string_view input) const {
  if (fast_) return fast_match(input, nullptr);
  if (input.size() > kRegexInputLimit) return false;
  return std::regex_search(input.begin(), input.end(), *regex_);
}

std::optional<std::vector<std::optional<std::string>>> ComponentMatcher::exec(std::string_view input) const {
  std::vector<std::optional<std::string>> groups;
  if (fast_) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!fast_match(input, &spans)) return std::nullopt;
    for (const auto& [b, len] : spans) groups.emplace_back(std::string(input.substr(b, len)));
    return groups;
  }
  if (input.size() > kRegexInputLimit) return std::nullopt;
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(input.begin(), input.end(), m, *regex_)) return std::nullopt;
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (m[i].matched && !(m[i].length() == 0 && bare_optional_[i - 1])) groups.emplace_back(m[i].str());
    else groups.emplace_back(std::nullopt);
  }
  return groups;
}

}  // namespace skelvane::urlpattern::detail
