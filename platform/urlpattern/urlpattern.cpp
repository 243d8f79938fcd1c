// Building a URL pattern from its eight component patterns, and matching.
#include "platform/urlpattern/urlpattern.h"

#include <array>

#include "platform/url/url.h"
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern {

using detail::ComponentMatcher;
using detail::PatternOptions;

namespace {

// These six are the special schemes of the WHATWG URL Standard.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view s) {
  for (auto x : kSpecialSchemes) {
    if (x == s) return true;
  }
  return false;
}

// True when the protocol pattern admits any special scheme; for example "http{s}?" matches "http",
// so pathnames are then compiled as special.
bool matches_special_scheme(const ComponentMatcher& protocol) {
  for (auto s : kSpecialSchemes) {
    if (protocol.matches(s)) return true;
  }
  return false;
}

// The hostname set carries "." and the pathname set "/" in its two string slots. All three start
// with ignore_case false, which build overrides from Options only for pathname, search and hash.
const PatternOptions kDefaultOptions{"", "", false};
const PatternOptions kHostnameOptions{".", "", false};
const PatternOptions kPathnameOptions{"/", "/", false};

enum class InitType { Pattern, Url };

std::string strip_prefix(std::string_view v, char c) {
  if (!v.empty() && v.front() == c) v.remove_prefix(1);
  return std::string(v);
}

std::string base_string(std::string_view v, InitType type) {
  // Base URL text is escaped when it feeds a pattern so that characters such as '*' or ':' in it
  // stay literal; URL inputs keep it as is.
  return type == InitType::Pattern ? detail::escape_pattern_string(v) : std::string(v);
}

bool is_absolute_pathname(std::string_view p, InitType type) {
  if (p.empty()) return false;
  if (p[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (p.size() < 2) return false;
  // In a pattern, an escaped "\/" or a group opening "{/" also counts as an absolute path; URL
  // inputs need a leading '/'.
  return (p[0] == '\\' || p[0] == '{') && p[1] == '/';
}

Result<Init> process_init(const Init& init, InitType type) {
  Init result;
  if (type == InitType::Url) {
    // In URL mode all eight components start as empty strings, so the result always holds a value
    // for each; pattern mode leaves unset components absent for build to fill with "*".
    for (std::size_t i = 0; i < kComponentCount; ++i) result[static_cast<Component>(i)] = std::string();
  }
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    if (!parsed) return Error{"invalid base URL '" + *init.base_url + "'"};
    base = std::move(parsed.value());
    const url::Url& b = *base;
    // A component is inherited from the base only when neither it nor any earlier component was
    // given. Username and password are inherited only in URL mode, and the port is never escaped.
    if (!init.protocol) result.protocol = base_string(b.scheme(), type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = base_string(b.username(), type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = base_string(b.password(), type);
    }
    if (!init.protocol && !init.hostname) result.hostname = base_string(b.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port) result.port = std::string(b.port());
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = base_string(b.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = base_string(b.query_view().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = base_string(b.fragment_view().value_or(""), type);
    }
  }
  const bool canonical = type == InitType::Url;
  if (init.protocol) {
    std::string stripped(*init.protocol);
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (canonical) {
      // Explicit values override inherited ones and are canonicalized only in URL mode; any
      // canonicalization error ends processing with that error.
      auto c = detail::canonicalize_protocol(stripped);
      if (!c) return c.error();
      stripped = std::move(c.value());
    }
    result.protocol = std::move(stripped);
  }
  if (init.username) {
    auto c = canonical ? detail::canonicalize_username(*init.username) : Result<std::string>(*init.username);
    if (!c) return c.error();
    result.username = std::move(c.value());
  }
  if (init.password) {
    auto c = canonical ? detail::canonicalize_password(*init.password) : Result<std::string>(*init.password);
    if (!c) return c.error();
    result.password = std::move(c.value());
  }
  if (init.hostname) {
    auto c = canonical ? detail::canonicalize_hostname(*init.hostname) : Result<std::string>(*init.hostname);
    if (!c) return c.error();
    result.hostname = std::move(c.value());
  }
  if (init.port) {
    std::optional<std::string_view> protocol;
    // The protocol used here may be one inherited from the base URL, since result is already
    // filled.
    if (result.protocol) protocol = *result.protocol;
    auto c = canonical ? detail::canonicalize_port(*init.port, protocol) : Result<std::string>(*init.port);
    if (!c) return c.error();
    result.port = std::move(c.value());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = base_string(base->pathname(), type);
      // A relative pathname is joined to the base path up to its last '/': base "/a/b" with "c"
      // gives "/a/c". A base path with no '/' leaves the pathname unchanged.
      const auto slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (canonical) {
      // An absent or empty protocol is treated as special, so the hierarchical path canonicalizer
      // is used.
      const bool special = !result.protocol || result.protocol->empty() || is_special_scheme(*result.protocol);
      auto c = special ? detail::canonicalize_pathname(pathname) : detail::canonicalize_opaque_pathname(pathname);
      if (!c) return c.error();
      pathname = std::move(c.value());
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string search = strip_prefix(*init.search, '?');
    if (canonical) {
      auto c = detail::canonicalize_search(search);
      if (!c) return c.error();
      search = std::move(c.value());
    }
    result.search = std::move(search);
  }
  if (init.hash) {
    std::string hash = strip_prefix(*init.hash, '#');
    if (canonical) {
      auto c = detail::canonicalize_hash(hash);
      if (!c) return c.error();
      hash = std::move(c.value());
    }
    result.hash = std::move(hash);
  }
  return result;
}

bool hostname_pattern_is_ipv6(std::string_view h) {
  if (h.size() < 2) return false;
  // A leading '[', or '[' after '{' or '\', marks an IPv6 literal, which gets its own hostname
  // canonicalizer.
  if (h[0] == '[') return true;
  return (h[0] == '{' || h[0] == '\\') && h[1] == '[';
}

}  // namespace

namespace detail {

// A protocol pattern that fails to compile yields its compile error rather than false.
Result<bool> protocol_pattern_matches_special_scheme(std::string_view protocol_pattern) {
  auto m = ComponentMatcher::compile(protocol_pattern, canonicalize_protocol, kDefaultOptions);
  if (!m) return m.error();
  return matches_special_scheme(*m);
}

}  // namespace detail

// One compiled pattern is immutable and shared through a shared_ptr to const, so copies of a
// UrlPattern share it. text is set only by compile and from_string.
struct UrlPattern::Compiled {
  std::string text;
  std::array<ComponentMatcher, kComponentCount> components;
  bool has_regexp_groups = false;

  const ComponentMatcher& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

std::string_view component_name(Component c) {
  // The array is indexed by the Component value, so its order must follow the enum: protocol
  // first, hash last.
  static constexpr std::array<std::string_view, kComponentCount> names = {
      "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
  return names[static_cast<std::size_t>(c)];
}

std::optional<std::string>& Init::operator[](Component c) {
  switch (c) {
    case Component::Protocol: return protocol;
    case Component::Username: return username;
    case Component::Password: return password;
    case Component::Hostname: return hostname;
    case Component::Port: return port;
    case Component::Pathname: return pathname;
    case Component::Search: return search;
    // Hash breaks out to the single return after the switch, so every path returns a reference,
    // including a value outside the enum.
    case Component::Hash: break;
  }
  return hash;
}

// Reuses the non-const switch; the returned reference is const, so nothing is written through it.
const std::optional<std::string>& Init::operator[](Component c) const { return const_cast<Init&>(*this)[c]; }

namespace {

Result<UrlPattern::Compiled> build(const Init& init, const Options& options) {
  auto processed_r = process_init(init, InitType::Pattern);
  if (!processed_r) return processed_r.error();
  Init& p = processed_r.value();
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    auto& v = p[static_cast<Component>(i)];
    // Every component not given by the Init or inherited from a base becomes the wildcard "*".
    if (!v) v = "*";
  }
  // A port equal to the scheme's default is cleared: protocol "https" with port "443" compiles as
  // "". This applies only when the protocol pattern text is exactly a special scheme name.
  if (is_special_scheme(*p.protocol)) {
    const auto default_port = url::default_port(*p.protocol);
    if (default_port && *p.port == std::to_string(*default_port)) p.port = std::string();
  }

  UrlPattern::Compiled c;
  auto at = [&](Component k) -> ComponentMatcher& { return c.components[static_cast<std::size_t>(k)]; };
  auto set = [&](Component k, Result<ComponentMatcher> m) -> Result<void> {
    if (!m) return Error{std::string(component_name(k)) + ": " + m.message()};
    at(k) = std::move(m.value());
    return {};
  };

  // The protocol is compiled first because whether it admits a special scheme decides how the
  // pathname is compiled below.
  if (auto r = set(Component::Protocol,
                   ComponentMatcher::compile(*p.protocol, detail::canonicalize_protocol, kDefaultOptions));
      !r) {
    return r.error();
  }
  // Asks whether the compiled protocol admits a special scheme rather than comparing its text, so
  // a pattern like "http{s}?" also counts.
  const bool special = matches_special_scheme(at(Component::Protocol));
  if (auto r = set(Component::Username,
                   ComponentMatcher::compile(*p.username, detail::canonicalize_username, kDefaultOptions));
      !r) {
    return r.error();
  }
  if (auto r = set(Component::Password,
                   ComponentMatcher::compile(*p.password, detail::canonicalize_password, kDefaultOptions));
      !r) {
    return r.error();
  }
  detail::EncodingCallback hostname_cb;
  if (hostname_pattern_is_ipv6(*p.hostname)) {
    hostname_cb = detail::canonicalize_ipv6_hostname;
  } else {
    hostname_cb = detail::canonicalize_hostname;
  }
  if (auto r = set(Component::Hostname, ComponentMatcher::compile(*p.hostname, hostname_cb, kHostnameOptions)); !r) {
    return r.error();
  }
  // The port canonicalizer receives no protocol here, so port patterns are canonicalized the same
  // way whatever the scheme.
  const detail::EncodingCallback port_cb = [](std::string_view v) {
    return detail::canonicalize_port(v, std::nullopt);
  };
  if (auto r = set(Component::Port, ComponentMatcher::compile(*p.port, port_cb, kDefaultOptions)); !r) {
    return r.error();
  }
  PatternOptions compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // Special schemes get "/" segment handling; other schemes compile the pathname as opaque with
  // the default options.
  if (special) {
    PatternOptions pathname_options = kPathnameOptions;
    pathname_options.ignore_case = options.ignore_case;
    if (auto r = set(Component::Pathname,
                     ComponentMatcher::compile(*p.pathname, detail::canonicalize_pathname, pathname_options));
        !r) {
      return r.error();
    }
  } else if (auto r = set(Component::Pathname, ComponentMatcher::compile(
                                                   *p.pathname, detail::canonicalize_opaque_pathname, compile_options));
             !r) {
    return r.error();
  }
  if (auto r =
          set(Component::Search, ComponentMatcher::compile(*p.search, detail::canonicalize_search, compile_options));
      !r) {
    return r.error();
  }
  if (auto r = set(Component::Hash, ComponentMatcher::compile(*p.hash, detail::canonicalize_hash, compile_options));
      !r) {
    return r.error();
  }
  // The pattern reports regexp groups when any one of its eight matchers has them.
  for (const auto& m : c.components) c.has_regexp_groups = c.has_regexp_groups || m.has_regexp_groups();
  return c;
}

}  // namespace

// Only a constructor string with its own scheme is accepted, and options are always the defaults.
Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return init.error();
  if (!init->protocol) return Error{"invalid pattern: no scheme and no base URL"};
  // Absent, empty or "/" pathname, and absent or empty search and hash, stand
  // for everything: the bare origin admits all pages of that origin.
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  auto c = build(*init, Options{});
  if (!c) return c.error();
  c->text = std::string(constructor_string);
  return UrlPattern(std::make_shared<const Compiled>(std::move(c.value())));
}

Result<UrlPattern> UrlPattern::from_string(std::string_view constructor_string, const Options& options,
                                           const std::optional<std::string>& base_url) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return init.error();
  if (!base_url && !init->protocol) return Error{"invalid pattern: no scheme and no base URL"};
  // The base URL is parsed inside process_init, so a malformed base fails compilation with an
  // "invalid base URL" error.
  if (base_url) init->base_url = *base_url;
  auto c = build(*init, options);
  if (!c) return c.error();
  c->text = std::string(constructor_string);
  return UrlPattern(std::make_shared<const Compiled>(std::move(c.value())));
}

// The Init is used as given, with no wildcard defaults for pathname, search or hash beyond build's
// own, and text() stays empty.
Result<UrlPattern> UrlPattern::from_init(const Init& init, const Options& options) {
  auto c = build(init, options);
  if (!c) return c.error();
  return UrlPattern(std::make_shared<const Compiled>(std::move(c.value())));
}

namespace {

using Inputs = std::array<std::string_view, kComponentCount>;

// The order must follow Component, since exec_inputs pairs entry i with matcher i. A missing query
// or fragment becomes the empty string.
Inputs inputs_of(const url::Url& u) {
  return {u.scheme(),
          u.username(),
          u.password(),
          u.hostname(),
          u.port(),
          u.pathname(),
          u.query_view().value_or(std::string_view()),
          u.fragment_view().value_or(std::string_view())};
}

// Stops at the first component that fails to match, and then returns no result at all.
std::optional<MatchResult> exec_inputs(const UrlPattern::Compiled& c, const Inputs& in) {
  MatchResult result;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const ComponentMatcher& m = c.components[i];
    auto groups = m.exec(in[i]);
    if (!groups) return std::nullopt;
    ComponentResult& r = result.components[i];
    r.input = std::string(in[i]);
    // Group values are paired with the matcher's names by index, so the i-th value goes with the
    // i-th name.
    for (std::size_t g = 0; g < groups->size(); ++g) r.groups.emplace_back(m.names()[g], std::move((*groups)[g]));
  }
  return result;
}

}  // namespace

bool UrlPattern::matches(const url::Url& page_url) const {
  const Compiled& c = *c_;
  // Cheapest and most telling components first; all eight must match.
  return c[Component::Hostname].matches(page_url.hostname()) && c[Component::Protocol].matches(page_url.scheme()) &&
         c[Component::Port].matches(page_url.port()) && c[Component::Username].matches(page_url.username()) &&
         c[Component::Password].matches(page_url.password()) && c[Component::Pathname].matches(page_url.pathname()) &&
         c[Component::Search].matches(page_url.query_view().value_or(std::string_view())) &&
         c[Component::Hash].matches(page_url.fragment_view().value_or(std::string_view()));
}

// Input that does not parse as a URL never matches.
bool UrlPattern::matches(std::string_view input) const {
  auto parsed = url::parse(input);
  return parsed && matches(*parsed);
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& page_url) const {
  return exec_inputs(*c_, inputs_of(page_url));
}

// An unparsable base URL or input gives no match rather than an error.
std::optional<MatchResult> UrlPattern::exec(std::string_view input, const std::optional<std::string>& base_url) const {
  std::optional<url::Url> base;
  if (base_url) {
    auto b = url::parse(*base_url);
    if (!b) return std::nullopt;
    base = std::move(b.value());
  }
  auto parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return exec(*parsed);
}

std::optional<MatchResult> UrlPattern::exec(const Init& input) const {
  // URL-mode processing canonicalizes each given component; any canonicalization failure means no
  // match. Each optional read below holds a value because URL mode seeds all eight components.
  auto processed = process_init(input, InitType::Url);
  if (!processed) return std::nullopt;
  Inputs in;
  for (std::size_t i = 0; i < kComponentCount; ++i) in[i] = *(*processed)[static_cast<Component>(i)];
  return exec_inputs(*c_, in);
}

const std::string& UrlPattern::text() const { return c_->text; }

// Returns the compiled matcher's pattern string for that one component.
const std::string& UrlPattern::pattern(Component c) const { return (*c_)[c].pattern_string(); }

bool UrlPattern::has_regexp_groups() const { return c_->has_regexp_groups; }

}  // namespace skelvane::urlpattern
