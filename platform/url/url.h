// The client's one way to read a URL: the WHATWG basic URL parser, host
// parser, serialiser and the accessors the rest of the client uses.
//
// A Url keeps its serialised form (href) in one buffer and the components as
// offsets into it, so copying is one string copy and the accessors are views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::url {

enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

class Url;
Result<Url> parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  Url() = default;

  // Serialised URL.
  const std::string& href() const { return href_; }
  // "https:".
  std::string_view protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  // Lower case, without the colon.
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username() const { return slice(username_begin_, username_end_); }
  std::string_view password() const { return slice(password_begin_, password_end_); }
  // Hostname plus ":port" when a port is set.
  std::string_view host() const;
  // Serialised host ("" when there is none); IPv6 addresses in brackets.
  std::string_view hostname() const { return slice(host_begin_, host_end_); }
  // Port as text, "" when there is none (a default port is never kept).
  std::string_view port() const;
  std::optional<uint16_t> port_number() const;
  // Explicit port, else the scheme's default, else none.
  std::optional<uint16_t> effective_port() const;
  std::string_view pathname() const { return slice(path_begin_, path_end_); }
  // "?q" or "" (also "" for an empty query).
  std::string_view search() const;
  // "#f" or "" (also "" for an empty fragment).
  std::string_view hash() const;
  // Without "?" / "#"; none when the URL has no query / fragment.
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  // Views of the same, without allocating.
  std::optional<std::string_view> query_view() const;
  std::optional<std::string_view> fragment_view() const;
  // Serialised origin; "null" for an opaque origin.
  std::string origin() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  bool has_credentials() const { return username_begin_ != username_end_ || password_begin_ != password_end_; }
  // Path segments as serialised (still percent-encoded); for an opaque path
  // the one opaque text.
  std::vector<std::string_view> path_segments() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  // Whether the parts agree with each other and with href: offsets in order,
  // the parts joined give href again, the port text and number agree, and
  // href parses back to the same parts. True for every URL parse returns;
  // builds with development checks (the test trees) check it after each
  // parse and stop the process when it fails.
  bool validate() const;

 private:
  friend Result<Url> parse(std::string_view input, const Url* base);
  friend struct UrlBuilder;

  std::string_view slice(uint32_t b, uint32_t e) const { return std::string_view(href_).substr(b, e - b); }

  static constexpr uint32_t kNone = UINT32_MAX;

  std::string href_;
  uint32_t scheme_end_ = 0;  // index of ':'
  uint32_t username_begin_ = 0, username_end_ = 0;
  uint32_t password_begin_ = 0, password_end_ = 0;
  uint32_t host_begin_ = 0, host_end_ = 0;
  uint32_t port_end_ = 0;  // end of host plus ":port"
  uint32_t path_begin_ = 0, path_end_ = 0;
  uint32_t query_begin_ = kNone;     // just after '?'
  uint32_t fragment_begin_ = kNone;  // just after '#'
  int32_t port_ = -1;                // -1: none
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Basic URL parser without state override. The error message is short
// ("invalid URL: ...") and safe to hand to pages.
Result<Url> parse(std::string_view input, const Url* base);

// `target` written relative to `base`; none when the scheme, host or port
// differ or `base` has an opaque path. Resolving the result against `base`
// gives `target` again (credentials aside).
std::optional<std::string> make_relative_url(const Url& base, const Url& target);

// Percent-decodes; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view input);
// Percent-decodes to bytes, with no UTF-8 check.
std::string percent_decode(std::string_view input);
// Percent-encodes UTF-8 input (invalid UTF-8 is first replaced by U+FFFD).
// FormUrlencoded also turns spaces into "+".
std::string percent_encode(std::string_view input, EncodeSet set);

// Host parser: returns the serialised host (IPv6 in brackets). `is_opaque` is
// true for hosts of non-special URLs.
Result<std::string> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII with the URL Standard's UTS #46 options.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);
// Domain to Unicode (for display); labels that cannot be decoded stay as they are.
std::string domain_to_unicode(std::string_view domain);

std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace skelvane::url
