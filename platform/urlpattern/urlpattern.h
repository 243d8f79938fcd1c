// URL patterns: the remote page patterns of the capability grants, and the
// general URL Pattern syntax behind them (fixed text, `*`, `:name` groups,
// regular-expression groups, `{...}` groups with `?`, `*` and `+`).
//
// A compiled pattern is immutable and safe to match from any thread. A
// regular-expression group is either matched exactly as a page would match
// it or refused when compiled; its match work is bounded, and an input whose
// match would need more (or one longer than 4 KiB) matches nothing.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/result.h"
#include "platform/url/url.h"

namespace skelvane::urlpattern {

enum class Component : std::size_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t kComponentCount = 8;
// "protocol", "username", ... "hash".
std::string_view component_name(Component c);

// The dictionary form of a pattern or of an input: every member optional.
struct Init {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;

  std::optional<std::string>& operator[](Component c);
  const std::optional<std::string>& operator[](Component c) const;
};

struct Options {
  bool ignore_case = false;
};

// One component of a successful match: the input it was tested against and
// its groups in pattern order; a group that took part in no match is none.
struct ComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct MatchResult {
  std::array<ComponentResult, kComponentCount> components;
  const ComponentResult& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

// Splits a constructor string ("https://example.com/*") into its components,
// without any base URL. Components the text does not spell out stay absent.
Result<Init> parse_constructor_string(std::string_view text);

class UrlPattern {
 public:
  // The client's remote page patterns: the text as a constructor string
  // without base URL; an absent, empty or "/" pathname and an absent or empty
  // search or hash become "*" before compiling, case-sensitive.
  static Result<UrlPattern> compile(std::string_view constructor_string);

  // Plain URL Pattern construction from a constructor string with an
  // optional base URL, or from the dictionary form.
  static Result<UrlPattern> from_string(std::string_view constructor_string, const Options& options = {},
                                        const std::optional<std::string>& base_url = std::nullopt);
  static Result<UrlPattern> from_init(const Init& init, const Options& options = {});

  // True when all eight components match the URL's components.
  bool matches(const url::Url& page_url) const;
  // The input is parsed as a URL first; an input that does not parse matches nothing.
  bool matches(std::string_view input) const;
  bool matches(const Init& input) const { return exec(input).has_value(); }

  std::optional<MatchResult> exec(const url::Url& page_url) const;
  std::optional<MatchResult> exec(std::string_view input,
                                  const std::optional<std::string>& base_url = std::nullopt) const;
  std::optional<MatchResult> exec(const Init& input) const;

  // The source text as given (for the dictionary form, empty).
  const std::string& text() const;
  // A component's normalised pattern string ("*", "/:id", "example.com").
  const std::string& pattern(Component c) const;
  bool has_regexp_groups() const;

  struct Compiled;

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> c) : c_(std::move(c)) {}
  std::shared_ptr<const Compiled> c_;
};

}  // namespace skelvane::urlpattern
