// Writing one URL relative to another.
#include "platform/url/internal.h"

namespace skelvane::url {

std::optional<std::string> make_relative_url(const Url& base, const Url& target) {
  if (base.has_opaque_path() || target.has_opaque_path()) return std::nullopt;
  if (base.scheme() != target.scheme() || base.host_kind() != target.host_kind() ||
      base.hostname() != target.hostname() || base.port() != target.port())
    return std::nullopt;

  std::string out;
  const std::vector<std::string_view> b = base.path_segments();
  const std::vector<std::string_view> t = target.path_segments();
  auto is_drive = [](std::string_view s) {
    return s.size() == 2 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') && (s[1] == ':' || s[1] == '|');
  };
  // A "file" path under a drive letter cannot be left with "..", and a
  // drive letter at the front of a reference is read as a new drive.
  const bool file_drive = base.scheme() == "file" && ((!b.empty() && is_drive(b[0])) || (!t.empty() && is_drive(t[0])));
  if (t.empty() || (file_drive && (b.empty() || t.empty() || b[0] != t[0] || b.size() == 1 || t.size() == 1))) {
    // Only a network-path reference can empty the path again.
    out.append("//");
    out.append(target.host());
    out.append(target.pathname());
  } else {
    // Directory of the base: every segment but the last.
    const size_t bdir = b.empty() ? 0 : b.size() - 1;
    const size_t tdir = t.size() - 1;
    size_t common = 0;
    while (common < bdir && common < tdir && b[common] == t[common]) ++common;
    for (size_t i = common; i < bdir; ++i) out.append("../");
    const size_t rest = out.size();
    for (size_t i = common; i < t.size(); ++i) {
      if (i != common) out.push_back('/');
      out.append(t[i]);
    }
    // A first segment that is empty would read as an absolute path, one with
    // ':' as a scheme, and an empty reference as the base itself.
    const std::string_view first = t[common];
    if (rest == 0 && (first.empty() || first.find(':') != std::string_view::npos || is_drive(first)))
      out.insert(0, "./");
  }
  if (auto q = target.query_view()) {
    out.push_back('?');
    out.append(*q);
  }
  if (auto f = target.fragment_view()) {
    out.push_back('#');
    out.append(*f);
  }
  return out;
}

}  // namespace skelvane::url
