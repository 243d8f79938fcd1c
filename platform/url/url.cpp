// Basic URL parser, serialiser and accessors.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>

#include "platform/url/internal.h"

namespace skelvane::url {

using namespace detail;

namespace {

struct SchemeInfo {
  std::string_view name;
  int port;  // -1: no default port
};
constexpr SchemeInfo kSpecial[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}};

const SchemeInfo* special_info(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws" ? &kSpecial[2] : nullptr;
    case 3: return scheme == "wss" ? &kSpecial[3] : scheme == "ftp" ? &kSpecial[4] : nullptr;
    case 4: return scheme == "http" ? &kSpecial[0] : scheme == "file" ? &kSpecial[5] : nullptr;
    case 5: return scheme == "https" ? &kSpecial[1] : nullptr;
    default: return nullptr;
  }
}
bool is_file(std::string_view scheme) { return scheme == "file"; }

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_scheme_byte(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment
};

// Components while parsing. One per thread, reused, so a parse allocates
// little more than the final href.
struct Work {
  std::string input;  // cleaned input when the original needed changes
  std::string scheme;
  std::string username, password;
  std::string host;
  HostKind host_kind = HostKind::None;
  int32_t port = -1;
  std::string path;                // "/a/b" or the opaque path
  std::vector<uint32_t> segments;  // start ('/') of each segment in `path`
  bool opaque = false;
  std::string query, fragment;
  bool has_query = false, has_fragment = false;
  std::string buffer;

  void reset() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    host_kind = HostKind::None;
    port = -1;
    path.clear();
    segments.clear();
    opaque = false;
    query.clear();
    fragment.clear();
    has_query = has_fragment = false;
    buffer.clear();
  }
  // After a very long input, give the memory back rather than keep it
  // for the life of the thread.
  void release_if_large() {
    constexpr size_t kKeep = 64 * 1024;
    for (std::string* s : {&input, &scheme, &username, &password, &host, &path, &query, &fragment, &buffer})
      if (s->capacity() > kKeep) std::string().swap(*s);
    if (segments.capacity() > kKeep) std::vector<uint32_t>().swap(segments);
  }
  std::string_view segment(size_t i) const {
    const size_t b = segments[i] + 1;
    const size_t e = i + 1 < segments.size() ? segments[i + 1] : path.size();
    return std::string_view(path).substr(b, e - b);
  }
  void push_segment(std::string_view s) {
    segments.push_back(static_cast<uint32_t>(path.size()));
    path.push_back('/');
    path.append(s);
  }
  void shorten() {
    if (is_file(scheme) && segments.size() == 1 && is_normalized_windows_drive_letter(segment(0))) return;
    if (segments.empty()) return;
    path.resize(segments.back());
    segments.pop_back();
  }
  // Credentials, host and port, as the relative states take them from the base.
  void set_authority_from(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    host.assign(base.hostname());
    host_kind = base.host_kind();
    port = base.port_number() ? int32_t(*base.port_number()) : -1;
  }
  void set_path_from(const Url& base) {
    path.assign(base.pathname());
    segments.clear();
    opaque = base.has_opaque_path();
    if (opaque) return;
    for (size_t i = 0; i < path.size(); ++i)
      if (path[i] == '/') segments.push_back(static_cast<uint32_t>(i));
  }
};

Work& work() {
  thread_local Work w;
  return w;
}

Error fail(Failure message) { return Error{message}; }

// What each part of an URL already in its serialised form may hold as it is.
enum : uint8_t { kSchemeByte = 1, kHostByte = 2, kPathByte = 4, kQueryByte = 8, kFragmentByte = 16, kUpperByte = 32 };

constexpr std::array<uint8_t, 256> make_normal_table() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0x21; c < 0x7F; ++c) {
    const bool upper = c >= 'A' && c <= 'Z', letter = upper || (c >= 'a' && c <= 'z'), digit = c >= '0' && c <= '9';
    if (letter) t[c] |= kSchemeByte;
    if (letter || digit || c == '-' || c == '.' || c == '_') t[c] |= kHostByte;
    if (upper) t[c] |= kUpperByte;
    if (c != '"' && c != '#' && c != '<' && c != '>' && c != '?' && c != '^' && c != '`' && c != '{' && c != '}' &&
        c != '\\')
      t[c] |= kPathByte;
    if (c != '"' && c != '#' && c != '<' && c != '>' && c != '\'') t[c] |= kQueryByte;
    if (c != '"' && c != '<' && c != '>' && c != '`') t[c] |= kFragmentByte;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kNormal = make_normal_table();

// Four decimal parts of 0 to 255 without leading zeros: the form an IPv4
// address is written in.
bool is_dotted_quad(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    const size_t begin = i;
    unsigned value = 0;
    while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i])) && i - begin < 3)
      value = value * 10 + unsigned(s[i++] - '0');
    const size_t len = i - begin;
    if (len == 0 || value > 255 || (len > 1 && s[begin] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4 && i == s.size();
}

}  // namespace

struct UrlBuilder {
  // An absolute URL of a special scheme other than "file" that is already in
  // its serialised form, but for upper-case letters in scheme and host and an
  // empty path: one pass checks it and writes href. False when the full
  // parser must decide (anything else, errors included).
  static bool parse_normal(std::string_view input, Url& u) {
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    if (n > (size_t{1} << 30)) return false;
    size_t i = 0;
    while (i < n && (kNormal[s[i]] & kSchemeByte)) ++i;
    if (i == 0 || i > 5 || i + 3 >= n || s[i] != ':' || s[i + 1] != '/' || s[i + 2] != '/') return false;
    char scheme[5];
    for (size_t k = 0; k < i; ++k) scheme[k] = static_cast<char>(s[k] | 0x20);
    const SchemeInfo* info = special_info(std::string_view(scheme, i));
    if (info == nullptr || info->port < 0) return false;

    const size_t host_begin = i + 3;
    size_t p = host_begin;
    uint8_t seen = 0;
    for (; p < n && (kNormal[s[p]] & kHostByte); ++p) seen |= kNormal[s[p]];
    const size_t host_end = p;
    if (host_end == host_begin) return false;
    // A host whose last label (before one trailing dot) starts with a digit
    // may be a number.
    const std::string_view host = input.substr(host_begin, host_end - host_begin);
    const std::string_view labels = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    const size_t dot = labels.rfind('.');
    const size_t last_label = dot == std::string_view::npos ? 0 : dot + 1;
    HostKind kind = HostKind::Domain;
    if (last_label < labels.size() && is_ascii_digit(static_cast<unsigned char>(labels[last_label]))) {
      if (!is_dotted_quad(host)) return false;
      kind = HostKind::IPv4;
    }
    int32_t port = -1;
    size_t port_end = host_end;
    if (p < n && s[p] == ':') {
      const size_t digits = ++p;
      uint32_t value = 0;
      while (p < n && is_ascii_digit(s[p]) && p - digits < 5) value = value * 10 + uint32_t(s[p++] - '0');
      if (p == digits || value > 65535 || (s[digits] == '0' && p - digits > 1) || int(value) == info->port)
        return false;
      port = int32_t(value);
      port_end = p;
    }
    if (p < n && s[p] != '/' && s[p] != '?' && s[p] != '#') return false;

    const size_t path_begin = p;
    for (; p < n && (kNormal[s[p]] & kPathByte); ++p) {
      if (s[p] != '/' || p + 1 == n || (s[p + 1] != '.' && s[p + 1] != '%')) continue;
      size_t end = p + 1;
      while (end < n && end - p <= 7 && s[end] != '/' && s[end] != '?' && s[end] != '#') ++end;
      const std::string_view segment = input.substr(p + 1, end - p - 1);
      if (is_single_dot(segment) || is_double_dot(segment)) return false;
    }
    const size_t path_end = p;
    size_t query_begin = Url::kNone, fragment_begin = Url::kNone;
    if (p < n && s[p] == '?') {
      query_begin = ++p;
      while (p < n && (kNormal[s[p]] & kQueryByte)) ++p;
    }
    if (p < n && s[p] == '#') {
      fragment_begin = ++p;
      while (p < n && (kNormal[s[p]] & kFragmentByte)) ++p;
    }
    if (p != n) return false;

    std::string& h = u.href_;
    const bool empty_path = path_begin == path_end;
    h.reserve(n + empty_path);
    h.append(scheme, i);
    h.append(input.data() + i, path_begin - i);
    if (seen & kUpperByte)
      for (size_t k = host_begin; k < host_end; ++k) h[k] = ascii_lower(h[k]);
    const uint32_t shift = empty_path ? 1 : 0;
    if (empty_path) h.push_back('/');
    h.append(input.data() + path_begin, n - path_begin);
    u.scheme_end_ = static_cast<uint32_t>(i);
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ =
        static_cast<uint32_t>(host_begin);
    u.host_end_ = static_cast<uint32_t>(host_end);
    u.port_end_ = static_cast<uint32_t>(port_end);
    u.path_begin_ = static_cast<uint32_t>(path_begin);
    u.path_end_ = static_cast<uint32_t>(path_end) + shift;
    u.query_begin_ = query_begin == Url::kNone ? Url::kNone : static_cast<uint32_t>(query_begin) + shift;
    u.fragment_begin_ = fragment_begin == Url::kNone ? Url::kNone : static_cast<uint32_t>(fragment_begin) + shift;
    u.port_ = port;
    u.host_kind_ = kind;
    u.opaque_path_ = false;
    u.special_ = true;
    return true;
  }

  static Url build(const Work& w, bool special) {
    Url u;
    std::string& h = u.href_;
    size_t size = w.scheme.size() + 1 + w.path.size() + 2;
    if (w.host_kind != HostKind::None) size += 2 + w.username.size() + w.password.size() + 2 + w.host.size() + 6;
    if (w.has_query) size += 1 + w.query.size();
    if (w.has_fragment) size += 1 + w.fragment.size();
    h.reserve(size);
    h.append(w.scheme);
    u.scheme_end_ = static_cast<uint32_t>(h.size());
    h.push_back(':');
    const auto pos = [&h] { return static_cast<uint32_t>(h.size()); };
    if (w.host_kind != HostKind::None) {
      h.append("//");
      u.username_begin_ = pos();
      h.append(w.username);
      u.username_end_ = pos();
      u.password_begin_ = u.password_end_ = pos();
      if (!w.password.empty()) {
        h.push_back(':');
        u.password_begin_ = pos();
        h.append(w.password);
        u.password_end_ = pos();
      }
      if (!w.username.empty() || !w.password.empty()) h.push_back('@');
      u.host_begin_ = pos();
      h.append(w.host);
      u.host_end_ = pos();
      if (w.port >= 0) {
        h.push_back(':');
        char digits[8];
        auto r = std::to_chars(digits, digits + sizeof digits, w.port);
        h.append(digits, r.ptr);
      }
      u.port_end_ = pos();
    } else {
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = pos();
      u.host_begin_ = u.host_end_ = u.port_end_ = pos();
      if (!w.opaque && w.segments.size() > 1 && w.segment(0).empty()) h.append("/.");
    }
    u.path_begin_ = pos();
    h.append(w.path);
    u.path_end_ = pos();
    if (w.has_query) {
      h.push_back('?');
      u.query_begin_ = pos();
      h.append(w.query);
    }
    if (w.has_fragment) {
      h.push_back('#');
      u.fragment_begin_ = pos();
      h.append(w.fragment);
    }
    u.port_ = w.port;
    u.host_kind_ = w.host_kind;
    u.opaque_path_ = w.opaque;
    u.special_ = special;
    return u;
  }
};

namespace {

// Trims leading and trailing C0 controls and spaces, drops tabs and
// newlines, and replaces invalid UTF-8. Returns a view of the input itself
// when nothing needs changing.
std::string_view clean_input(std::string_view in, std::string& storage) {
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  // Eight bytes at a time: this runs on every byte. A word that may hold a
  // tab or a line break (a byte below 0x0E) is looked at byte by byte.
  uint64_t high = 0;
  bool controls = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  auto control = [](uint8_t c) { return c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    high |= word;
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    if (((word - kOnes * 0x0E) & ~word & kHighs) != 0)
      for (size_t k = i; k < i + 8; ++k) controls = controls || control(bytes[k]);
  }
  for (; i < in.size(); ++i) {
    high |= bytes[i];
    controls = controls || control(bytes[i]);
  }
  const bool needs_strip = controls, non_ascii = (high & 0x8080808080808080u) != 0;
  const bool bad_utf8 = non_ascii && !is_valid_utf8(in);
  if (!needs_strip && !bad_utf8) return in;
  std::string stripped;
  std::string& target = bad_utf8 ? stripped : storage;
  target.clear();
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') target.push_back(c);
  if (bad_utf8) {
    storage.clear();
    append_utf8_lossy(storage, stripped);
  }
  return storage;
}

Result<Url> parse_unchecked(std::string_view raw_input, const Url* base) {
  if (Url u; UrlBuilder::parse_normal(raw_input, u)) return u;
  Work& w = work();
  w.reset();
  // Only a long input (or base) can leave large buffers behind; give them
  // back after such a parse rather than keep them for the thread's life.
  struct Trim {
    Work& w;
    bool large;
    ~Trim() {
      if (large) w.release_if_large();
    }
  } trim{w, raw_input.size() + (base ? base->href().size() : 0) > 2048};
  const std::string_view input = clean_input(raw_input, w.input);
  const size_t n = input.size();
  // Offsets fit the 32-bit component positions.
  if (n > (size_t{1} << 30)) return fail("invalid URL: input too long");
  auto c_at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  State state = State::SchemeStart;
  bool special = false;
  std::string& buffer = w.buffer;

  for (size_t p = 0;;) {
    const int c = c_at(p);
    auto remaining_starts = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
    switch (state) {
      case State::SchemeStart: {
        // The scheme in one scan; without its ':' the input has none.
        size_t end = 0;
        if (n > 0 && is_ascii_alpha(static_cast<unsigned char>(input[0])))
          for (end = 1; end < n && is_scheme_byte(static_cast<unsigned char>(input[end])); ++end) {
          }
        if (end == 0 || end == n || input[end] != ':') {
          state = State::NoScheme;
          p = static_cast<size_t>(-1);
          break;
        }
        w.scheme.resize(end);
        for (size_t k = 0; k < end; ++k) w.scheme[k] = ascii_lower(input[k]);
        p = end;
        state = State::Scheme;
        continue;
      }

      case State::Scheme:  // at the ':' after the scheme
        special = special_info(w.scheme) != nullptr;
        if (is_file(w.scheme)) {
          state = State::File;
        } else if (special && base != nullptr && base->scheme() == w.scheme) {
          state = State::SpecialRelativeOrAuthority;
        } else if (special) {
          state = State::SpecialAuthoritySlashes;
        } else if (remaining_starts('/')) {
          state = State::PathOrAuthority;
          ++p;
        } else {
          w.opaque = true;
          state = State::OpaquePath;
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return fail("invalid URL: missing scheme");
        if (base->has_opaque_path() && c == '#') {
          w.scheme.assign(base->scheme());
          special = special_info(w.scheme) != nullptr;
          w.set_path_from(*base);
          if (auto q = base->query_view()) {
            w.has_query = true;
            w.query.assign(*q);
          }
          w.has_fragment = true;
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative: {
        w.scheme.assign(base->scheme());
        special = special_info(w.scheme) != nullptr;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special && c == '\\') {
          state = State::RelativeSlash;
        } else {
          w.set_authority_from(*base);
          w.set_path_from(*base);
          if (auto q = base->query_view()) {
            w.has_query = true;
            w.query.assign(*q);
          }
          if (c == '?') {
            w.has_query = true;
            w.query.clear();
            state = State::Query;
          } else if (c == '#') {
            w.has_fragment = true;
            state = State::Fragment;
          } else if (c != -1) {
            w.has_query = false;
            w.query.clear();
            w.shorten();
            state = State::Path;
            --p;
          }
        }
        break;
      }

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          w.set_authority_from(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        // The whole authority in one scan: the credentials are what comes
        // before its last '@', and the host starts after it.
        size_t end = p, last_at = std::string_view::npos;
        while (end < n) {
          const char d = input[end];
          if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
          if (d == '@') last_at = end;
          ++end;
        }
        if (last_at != std::string_view::npos) {
          if (last_at + 1 == end) return fail("invalid URL: missing host");
          bool password = false;
          for (size_t k = p; k < last_at; ++k) {
            const char ch = input[k];
            if (ch == ':' && !password) {
              password = true;
              continue;
            }
            std::string& target = password ? w.password : w.username;
            // An earlier '@' is part of the credentials.
            if (ch == '@')
              target.append("%40");
            else
              append_encoded_byte(target, static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          p = last_at + 1;
        }
        state = State::Host;
        continue;
      }

      case State::Host: {
        // The host in one scan, read where it stands in the input.
        size_t end = p;
        bool inside_brackets = false;
        for (; end < n; ++end) {
          const char d = input[end];
          if ((d == ':' && !inside_brackets) || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
          if (d == '[') inside_brackets = true;
          if (d == ']') inside_brackets = false;
        }
        const std::string_view host = input.substr(p, end - p);
        const bool port_follows = end < n && input[end] == ':';
        if (host.empty() && (port_follows || special)) return fail("invalid URL: missing host");
        w.host.clear();
        const HostResult r = parse_host_into(host, !special, w.host);
        if (r.failure) return fail(r.failure);
        w.host_kind = r.kind;
        p = end;
        if (port_follows) {
          state = State::Port;
          break;
        }
        state = State::PathStart;
        continue;
      }

      case State::Port:
        if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return fail("invalid URL: port out of range");
            }
            const SchemeInfo* info = special_info(w.scheme);
            w.port = (info != nullptr && info->port == static_cast<int>(port)) ? -1 : static_cast<int32_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid URL: invalid port");
        }
        break;

      case State::File:
        w.scheme.assign("file");
        special = true;
        w.host.clear();
        w.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          w.host.assign(base->hostname());
          w.host_kind = base->host_kind();
          w.set_path_from(*base);
          if (auto q = base->query_view()) {
            w.has_query = true;
            w.query.assign(*q);
          }
          if (c == '?') {
            w.has_query = true;
            w.query.clear();
            state = State::Query;
          } else if (c == '#') {
            w.has_fragment = true;
            state = State::Fragment;
          } else if (c != -1) {
            w.has_query = false;
            w.query.clear();
            if (!starts_with_windows_drive_letter(input.substr(p))) {
              w.shorten();
            } else {
              w.path.clear();
              w.segments.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            w.host.assign(base->hostname());
            w.host_kind = base->host_kind();
            if (!starts_with_windows_drive_letter(input.substr(p))) {
              const std::string_view bp = base->pathname();
              if (!base->has_opaque_path() && bp.size() >= 3 && bp[0] == '/' &&
                  is_normalized_windows_drive_letter(bp.substr(1, 2)) && (bp.size() == 3 || bp[3] == '/'))
                w.push_segment(bp.substr(1, 2));
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            w.host.clear();
            w.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            w.host.clear();
            const HostResult r = parse_host_into(buffer, false, w.host);
            if (r.failure) return fail(r.failure);
            w.host_kind = r.kind;
            if (w.host == "localhost") {
              w.host.clear();
              w.host_kind = HostKind::Empty;
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          w.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          w.has_fragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // One segment up to its end, encoded straight into the path.
        size_t end = p;
        while (end < n) {
          const char d = input[end];
          if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
          ++end;
        }
        std::string_view segment = input.substr(p, end - p);
        // A drive letter first read as a file host.
        if (!buffer.empty()) {
          buffer.append(segment);
          segment = buffer;
        }
        const int t = c_at(end);
        const bool slash = t == '/' || (special && t == '\\');
        if (is_double_dot(segment)) {
          w.shorten();
          if (!slash) w.push_segment("");
        } else if (is_single_dot(segment)) {
          if (!slash) w.push_segment("");
        } else {
          w.segments.push_back(static_cast<uint32_t>(w.path.size()));
          w.path.push_back('/');
          const size_t at = w.path.size();
          append_encoded(w.path, segment, EncodeSet::Path);
          if (is_file(w.scheme) && w.segments.size() == 1 &&
              is_windows_drive_letter(std::string_view(w.path).substr(at)))
            w.path[at + 1] = ':';
        }
        buffer.clear();
        p = end;
        if (t == '?') {
          w.has_query = true;
          state = State::Query;
        } else if (t == '#') {
          w.has_fragment = true;
          state = State::Fragment;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          w.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          w.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = c_at(p + 1);
          if (next == '?' || next == '#')
            w.path.append("%20");
          else
            w.path.push_back(' ');
        } else if (c != -1) {
          // Up to the next byte that needs a look of its own.
          size_t end = p + 1;
          while (end < n && input[end] != '?' && input[end] != '#' && input[end] != ' ') ++end;
          append_encoded(w.path, input.substr(p, end - p), EncodeSet::C0Control);
          p = end - 1;
        }
        break;

      case State::Query: {
        // The rest up to '#' in one go.
        size_t end = input.find('#', p);
        if (end == std::string_view::npos) end = n;
        if (p < end)
          append_encoded(w.query, input.substr(p, end - p), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        p = end;
        if (p < n) {
          w.has_fragment = true;
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        if (p < n) append_encoded(w.fragment, input.substr(p), EncodeSet::Fragment);
        p = n;
        break;
    }
    if (p == n) break;
    ++p;
  }
  return UrlBuilder::build(w, special);
}

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
#ifdef SKELVANE_DEVELOPMENT_CHECKS
  Result<Url> url = parse_unchecked(input, base);
  if (url.ok() && !url->validate()) {
    std::fprintf(stderr, "development check: the URL \"%s\" parsed from \"%.*s\" breaks its invariants\n",
                 url->href().c_str(), static_cast<int>(input.size()), input.data());
    std::abort();
  }
  return url;
#else
  return parse_unchecked(input, base);
#endif
}

bool Url::validate() const {
  const auto size = static_cast<uint32_t>(href_.size());
  if (href_.size() != size) return false;
  // Offsets in order and inside href.
  const uint32_t order[] = {scheme_end_, username_begin_, username_end_, password_begin_, password_end_,
                            host_begin_, host_end_,       port_end_,     path_begin_,     path_end_};
  for (size_t i = 1; i < std::size(order); ++i)
    if (order[i] < order[i - 1]) return false;
  if (path_end_ > size || scheme_end_ == 0 || href_[scheme_end_] != ':') return false;
  if (query_begin_ != kNone && (query_begin_ != path_end_ + 1 || query_begin_ > size)) return false;
  if (fragment_begin_ != kNone &&
      (fragment_begin_ < (query_begin_ != kNone ? query_begin_ : path_end_) + 1 || fragment_begin_ > size))
    return false;

  // A lower-case scheme that says whether the URL is special.
  const std::string_view s = scheme();
  if (!(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  if (special_ != is_special_scheme(s)) return false;

  // The parts joined give href: nothing is lost or doubled between them.
  std::string joined(protocol());
  if (has_host()) {
    joined += "//";
    if (has_credentials()) {
      joined += username();
      if (!password().empty()) {
        joined += ':';
        joined += password();
      }
      joined += '@';
    }
    joined += host();
  } else if (!has_opaque_path() && pathname().substr(0, 2) == "//") {
    joined += "/.";
  }
  joined += pathname();
  if (auto q = query_view()) {
    joined += '?';
    joined += *q;
  }
  if (auto f = fragment_view()) {
    joined += '#';
    joined += *f;
  }
  if (joined != href_) return false;

  // The host and the path fit the kind of URL.
  if (special_ && !has_host()) return false;
  if (opaque_path_ && (has_host() || special_)) return false;
  const std::string_view path = pathname();
  if (!path.empty() && (path[0] == '/') == opaque_path_) return false;
  if (special_ && path.empty()) return false;
  if (has_credentials() && hostname().empty()) return false;
  if ((host_kind_ == HostKind::Empty || host_kind_ == HostKind::None) != hostname().empty()) return false;

  // The port: its text, its number and the scheme's default agree.
  if (port_ < 0) {
    if (port_ != -1 || port_end_ != host_end_) return false;
  } else {
    if (port_end_ <= host_end_ + 1 || href_[host_end_] != ':') return false;
    const std::string_view digits = port();
    int value = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value != port_ || value > 65535 ||
        (digits.size() > 1 && digits[0] == '0') || default_port(s) == port_number())
      return false;
  }
  if (port().empty() != !port_number().has_value()) return false;

  // href is the URL's own serialisation: parsed again it gives these parts.
  const auto again = parse_unchecked(href_, nullptr);
  if (!again.ok()) return false;
  const Url& b = *again;
  return std::tie(href_, scheme_end_, username_begin_, username_end_, password_begin_, password_end_, host_begin_,
                  host_end_, port_end_, path_begin_, path_end_, query_begin_, fragment_begin_, port_, host_kind_,
                  opaque_path_, special_) ==
         std::tie(b.href_, b.scheme_end_, b.username_begin_, b.username_end_, b.password_begin_, b.password_end_,
                  b.host_begin_, b.host_end_, b.port_end_, b.path_begin_, b.path_end_, b.query_begin_,
                  b.fragment_begin_, b.port_, b.host_kind_, b.opaque_path_, b.special_);
}

std::string_view Url::host() const { return slice(host_begin_, port_end_); }

std::string_view Url::port() const {
  if (port_ < 0) return {};
  return slice(host_end_ + 1, port_end_);
}

std::optional<uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<uint16_t>(port_);
}

std::optional<uint16_t> Url::effective_port() const {
  if (port_ >= 0) return static_cast<uint16_t>(port_);
  return default_port(scheme());
}

std::optional<std::string_view> Url::query_view() const {
  if (query_begin_ == kNone) return std::nullopt;
  const uint32_t end = fragment_begin_ == kNone ? static_cast<uint32_t>(href_.size()) : fragment_begin_ - 1;
  return slice(query_begin_, end);
}

std::optional<std::string_view> Url::fragment_view() const {
  if (fragment_begin_ == kNone) return std::nullopt;
  return slice(fragment_begin_, static_cast<uint32_t>(href_.size()));
}

std::optional<std::string> Url::query() const {
  auto v = query_view();
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> Url::fragment() const {
  auto v = fragment_view();
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::string_view Url::search() const {
  auto v = query_view();
  if (!v || v->empty()) return {};
  return slice(query_begin_ - 1, query_begin_ + static_cast<uint32_t>(v->size()));
}

std::string_view Url::hash() const {
  auto v = fragment_view();
  if (!v || v->empty()) return {};
  return slice(fragment_begin_ - 1, static_cast<uint32_t>(href_.size()));
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out;
    out.reserve(s.size() + 3 + (port_end_ - host_begin_));
    out.append(s);
    out.append("://");
    out.append(host());
    return out;
  }
  return "null";
}

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> out;
  const std::string_view path = pathname();
  if (opaque_path_) {
    out.push_back(path);
    return out;
  }
  size_t i = 0;
  while (i < path.size()) {
    const size_t next = path.find('/', i + 1);
    const size_t end = next == std::string_view::npos ? path.size() : next;
    out.push_back(path.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  const SchemeInfo* info = special_info(scheme);
  if (info == nullptr || info->port < 0) return std::nullopt;
  return static_cast<uint16_t>(info->port);
}

bool is_special_scheme(std::string_view scheme) { return special_info(scheme) != nullptr; }

}  // namespace skelvane::url
