// One compiled component: a direct matcher for fixed text and full
// wildcards (every built-in pattern), the regular-expression engine for the
// rest.
#include <cstring>

#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

// Line terminators, which a wildcard ('.') does not match.
bool has_line_terminator(std::string_view s) {
  // Scans UTF-8 bytes. U+2028 and U+2029 are E2 80 A8 and E2 80 A9, and a regular-expression '.'
  // excludes them as it does \n and \r.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'))
      return true;
  }
  return false;
}

}  // namespace

// names_ gets one entry for each non-fixed part, in part order, which is also the order of the
// groups exec returns. The direct matcher is used only when case is respected and every part is
// unmodified fixed text or a full wildcard. Any other pattern is compiled into a regular
// expression.
Result<ComponentMatcher> ComponentMatcher::compile(std::string_view input, const EncodingCallback& encode,
                                                   const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return parts.error();
  ComponentMatcher m;
  for (const Part& p : *parts) {
    if (p.type != PartType::FixedText) m.names_.push_back(p.name);
  }
  m.pattern_string_ = generate_pattern_string(*parts, options);

  bool fast = !options.ignore_case;
  for (const Part& p : *parts) {
    if (p.type == PartType::Regexp) m.has_regexp_groups_ = true;
    const bool simple =
        p.modifier == Modifier::None && (p.type == PartType::FixedText || p.type == PartType::FullWildcard);
    if (!simple) fast = false;
  }
  // literals_ holds n texts around n-1 wildcards. Fixed text joins the current literal, and each
  // wildcard ends that literal with its prefix and begins the next with its suffix. For example,
  // "/a" + wildcard with prefix "/" + "/b" gives "/a/" and "/b".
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
  // Marks optional parts with no prefix or suffix; exec reports an empty capture of such a part as
  // no value rather than "".
  for (const Part& p : *parts) {
    if (p.type == PartType::FixedText) continue;
    m.bare_optional_.push_back(p.modifier == Modifier::Optional && p.prefix.empty() && p.suffix.empty());
  }
  // The groups of the whole expression: each part's own, then the named
  // groups of its regular expression.
  std::vector<CaptureInfo> captures;
  // capture_of_[k] is the 1-based engine group of the k-th part, because the size is read after
  // the push. The named groups inside that part's regular expression take the indices that follow
  // it.
  for (std::size_t k = 0; k < parts->size(); ++k) {
    const Part& p = (*parts)[k];
    if (p.type == PartType::FixedText) continue;
    captures.push_back(CaptureInfo{"", true});
    m.capture_of_.push_back(captures.size());
    if (p.type != PartType::Regexp) continue;
    // This first translation runs without a capture table and only lists the named groups. The
    // second pass below translates again with the complete table.
    auto listed = translate_regexp(p.value, RegexpScope{nullptr, options.ignore_case});
    if (!listed) return listed.error();
    if (listed->groups.empty()) continue;
    // A repeated part with a prefix or suffix writes its expression twice,
    // which would name each of its groups twice.
    const bool repeated = (p.modifier == Modifier::ZeroOrMore || p.modifier == Modifier::OneOrMore) &&
                          (!p.prefix.empty() || !p.suffix.empty());
    if (repeated) return Error{"invalid regular expression: duplicate group name"};
    for (auto& name : listed->groups) captures.push_back(CaptureInfo{std::move(name), false});
  }
  // Only named groups from inside regular expressions are compared; the unnamed part groups never
  // clash.
  for (std::size_t i = 0; i < captures.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!captures[i].part_group && !captures[j].part_group && !captures[i].name.empty() &&
          captures[i].name == captures[j].name) {
        return Error{"invalid regular expression: duplicate group name '" + captures[i].name + "'"};
      }
    }
  }
  std::vector<Part> engine_parts = *parts;
  for (std::size_t k = 0; k < engine_parts.size(); ++k) {
    Part& p = engine_parts[k];
    if (p.type != PartType::Regexp) continue;
    auto t = translate_regexp(p.value, RegexpScope{&captures, options.ignore_case});
    if (!t) return t.error();
    p.value = std::move(t->text);
  }
  std::vector<std::string> engine_names;
  const std::string engine_regexp = generate_regexp_string(engine_parts, options, &engine_names);

  auto regex = Regex::compile(engine_regexp, options.ignore_case);
  if (!regex) return regex.error();
  // The engine's group count must equal the table built above, or the capture_of_ indices would
  // point at the wrong groups.
  if (regex->capture_count() != captures.size()) return Error{"invalid regular expression: unbalanced groups"};
  m.regex_ = std::move(regex.value());
  return m;
}

bool ComponentMatcher::fast_match(std::string_view input,
                                  std::vector<std::pair<std::size_t, std::size_t>>* spans) const {
  const std::size_t n = literals_.size();
  const std::string& first = literals_.front();
  // A single literal means the pattern has no wildcard, so the input must equal it exactly.
  if (n == 1) return input == first;
  const std::string& last = literals_.back();
  // The first and last literals are fixed to the two ends of the input and must not overlap.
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
  // With n = 2, j starts at 0 and the loop is skipped. Each search ends at limit, so later
  // literals never overlap earlier ones. Example: literals "/", "-", "" on "/x-y-z": lo=1, hi=6,
  // and rfind puts "-" at 4, so the spans are "x-y" and "z".
  for (std::size_t j = n - 2; j >= 1; --j) {
    const std::string& lit = literals_[j];
    if (limit < lo + lit.size()) return false;
    const std::size_t p = input.rfind(lit, limit - lit.size());
    if (p == std::string_view::npos || p < lo) return false;
    pos[j] = p;
    limit = p;
  }
  // The text between two neighbouring literals is one wildcard's capture. Any line terminator in
  // it fails the match, as '.' would.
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
  // Inputs longer than kRegexInputLimit fail without running the engine.
  if (input.size() > kRegexInputLimit) return false;
  return regex_->match(input).has_value();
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
  const auto m = regex_->match(input);
  if (!m) return std::nullopt;
  for (std::size_t k = 0; k < capture_of_.size(); ++k) {
    const auto& g = (*m)[capture_of_[k]];
    // An unmatched group, or an empty match of a bare optional part, gives no value instead of an
    // empty string.
    if (g && !(g->length == 0 && bare_optional_[k]))
      groups.emplace_back(std::string(input.substr(g->begin, g->length)));
    else
      groups.emplace_back(std::nullopt);
  }
  return groups;
}

}  // namespace skelvane::urlpattern::detail
