// Basic URL parser, serialiser and accessors.
#include <charconv>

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
  for (const auto& s : kSpecial)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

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

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != b[i]) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment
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
  std::string path;              // "/a/b" or the opaque path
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
    if (scheme == "file" && segments.size() == 1 && is_normalized_windows_drive_letter(segment(0))) return;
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

Error fail(const char* what) { return Error{std::string("invalid URL: ") + what}; }

}  // namespace

struct UrlBuilder {
  static Url build(const Work& w) {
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
    u.special_ = special_info(w.scheme) != nullptr;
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
  // Branch-free so the compiler can vectorise it: this runs on every byte.
  uint8_t high = 0, controls = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t c = bytes[i];
    high |= c;
    controls |= static_cast<uint8_t>((c == '\t') | (c == '\n') | (c == '\r'));
  }
  const bool needs_strip = controls != 0, non_ascii = (high & 0x80) != 0;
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

}  // namespace

Result<Url> parse(std::string_view raw_input, const Url* base) {
  Work& w = work();
  w.release_if_large();
  w.reset();
  const std::string_view input = clean_input(raw_input, w.input);
  const size_t n = input.size();
  // Offsets fit the 32-bit component positions.
  if (n > (size_t{1} << 30)) return fail("input too long");
  auto c_at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  State state = State::SchemeStart;
  bool special = false;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::string& buffer = w.buffer;

  for (size_t p = 0;;) {
    const int c = c_at(p);
    auto remaining_starts = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                        c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          w.scheme.swap(buffer);
          buffer.clear();
          special = special_info(w.scheme) != nullptr;
          if (w.scheme == "file") {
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
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = static_cast<size_t>(-1);  // start over
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return fail("missing scheme");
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

      case State::Authority:
        if (c == '@') {
          // An earlier '@' becomes "%40" in front of this part; appending it
          // here keeps many '@' linear.
          if (at_sign_seen) (password_token_seen ? w.password : w.username).append("%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded_byte(password_token_seen ? w.password : w.username, static_cast<unsigned char>(ch),
                                EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("missing host");
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          size_t end = p + 1;
          while (end < n) {
            const char d = input[end];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          buffer.append(input.data() + p, end - p);
          p = end - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          w.host.clear();
          auto kind = parse_host_into(buffer, !special, w.host);
          if (!kind.ok()) return kind.error();
          w.host_kind = *kind;
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("missing host");
          w.host.clear();
          auto kind = parse_host_into(buffer, !special, w.host);
          if (!kind.ok()) return kind.error();
          w.host_kind = *kind;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          size_t end = p + 1;
          while (end < n) {
            const char d = input[end];
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '[' || d == ']' || (special && d == '\\')) break;
            ++end;
          }
          buffer.append(input.data() + p, end - p);
          p = end - 1;
        }
        break;

      case State::Port:
        if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return fail("port out of range");
            }
            const SchemeInfo* info = special_info(w.scheme);
            w.port = (info != nullptr && info->port == static_cast<int>(port)) ? -1 : static_cast<int32_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid port");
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
            auto kind = parse_host_into(buffer, false, w.host);
            if (!kind.ok()) return kind.error();
            w.host_kind = *kind;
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

      case State::Path:
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            w.shorten();
            if (!slash) w.push_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) w.push_segment("");
          } else {
            if (w.scheme == "file" && w.segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            w.push_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            w.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            w.has_fragment = true;
            state = State::Fragment;
          }
        } else {
          // The rest of the segment in one go.
          size_t end = p + 1;
          while (end < n) {
            const char d = input[end];
            if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          append_encoded(buffer, input.substr(p, end - p), EncodeSet::Path);
          p = end - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          w.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          w.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = c_at(p + 1);
          if (next == '?' || next == '#') w.path.append("%20");
          else w.path.push_back(' ');
        } else if (c != -1) {
          append_encoded_byte(w.path, static_cast<unsigned char>(c), EncodeSet::C0Control);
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
  Url url = UrlBuilder::build(w);
  w.release_if_large();
  return url;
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
