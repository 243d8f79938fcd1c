/*
 * Reads and rewrites path texts by POSIX or Windows rules without touching the file system. A
 * Windows text first goes through windows_root, which splits off a drive, a UNC share or a lone
 * separator and says where the rest begins. normalize_parts then drops "." and applies ".." to
 * what follows, and each public operation adds the root back in its own way. Resolving reads the
 * parts from the right and stops once it has a rooted path (and, on Windows, its device). Joining
 * concatenates the parts and then normalises them, so both share normalize_parts' handling of
 * "..".
 */
#include "platform/path/path_rules.h"

#include <algorithm>
#include <cstddef>

#include "platform/common/ascii.h"

namespace skelvane {
namespace {

// Under POSIX rules only '/' separates; a backslash is an ordinary character of a name.
bool is_sep(PathRules rules, char c) { return c == '/' || (rules == PathRules::Windows && c == '\\'); }
bool has_drive(std::string_view p) {
  return p.size() >= 2 && is_ascii_alpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// The parts of `path` with "." dropped and ".." applied; ".." that climbs
// above the start is kept only when `above_root` (relative paths).
std::string normalize_parts(PathRules rules, std::string_view path, bool above_root, char sep) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_sep(rules, path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !is_sep(rules, path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    // Empty parts come from runs of separators, so "a//b" and "a/./b" both give "a/b".
    if (part.empty() || part == ".") continue;
    // ".." cancels the previous kept part, but never a kept ".." (so "../.." stays two levels up).
    // With nothing to cancel it is kept when above_root and dropped otherwise: relative
    // "a/../../b" gives "../b", while without above_root the same text gives "b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (above_root) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// The root of a Windows path: a UNC share ("\\server\share"), a drive ("C:")
// or a lone separator, and where the rest begins.
struct WindowsRoot {
  std::string device;     // "\\server\share", "C:" or ""
  size_t rest = 0;        // index after the root
  bool absolute = false;  // rooted (a separator after the device, or a UNC share)
  bool unc_only = false;  // the whole path is a UNC root
};

WindowsRoot windows_root(std::string_view p) {
  const PathRules w = PathRules::Windows;
  WindowsRoot r;
  if (p.empty()) return r;
  if (is_sep(w, p[0])) {
    r.absolute = true;
    // Two leading separators start a UNC root only when a non-empty server name is followed by a
    // separator and a non-empty share name. "\\srv" or "\\srv\" leave device empty and rest at 0,
    // so the whole text is normalised as a rooted path.
    if (p.size() > 1 && is_sep(w, p[1])) {
      size_t j = 2, last = 2;
      while (j < p.size() && !is_sep(w, p[j])) ++j;
      if (j < p.size() && j != last) {
        std::string_view server = p.substr(last, j - last);
        last = j;
        while (j < p.size() && is_sep(w, p[j])) ++j;
        if (j < p.size() && j != last) {
          last = j;
          while (j < p.size() && !is_sep(w, p[j])) ++j;
          r.device = "\\\\" + std::string(server) + "\\" + std::string(p.substr(last, j - last));
          r.rest = j;
          // True for "\\srv\share"; a separator after the share makes it false.
          r.unc_only = j == p.size();
        }
      }
    } else {
      r.rest = 1;
    }
  } else if (has_drive(p)) {
    r.device = std::string(p.substr(0, 2));
    r.rest = 2;
    // A drive without a separator after it ("C:a") stays not absolute, with rest 2.
    if (p.size() > 2 && is_sep(w, p[2])) {
      r.absolute = true;
      r.rest = 3;
    }
  }
  return r;
}

std::string normalize_posix(std::string_view p) {
  if (p.empty()) return ".";
  const bool absolute = p[0] == '/';
  const bool trailing = p.back() == '/';
  std::string tail = normalize_parts(PathRules::Posix, p, !absolute, '/');
  // With nothing left, the root or a dot stands in and a trailing separator is kept: "a/.." gives
  // ".", "a/../" gives "./", "/.." gives "/".
  if (tail.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) tail += '/';
  return absolute ? "/" + tail : tail;
}

std::string normalize_windows(std::string_view p) {
  const PathRules w = PathRules::Windows;
  if (p.empty()) return ".";
  // One character is returned as it is, except that a lone separator of either kind becomes "\".
  if (p.size() == 1) return is_sep(w, p[0]) ? "\\" : std::string(p);
  WindowsRoot root = windows_root(p);
  // A bare UNC root gets a trailing backslash: "//srv/share" gives "\\srv\share\".
  if (root.unc_only) return root.device + "\\";
  std::string tail = root.rest < p.size() ? normalize_parts(w, p.substr(root.rest), !root.absolute, '\\') : "";
  // A relative path that normalises to nothing becomes "." after its device, so "C:" gives "C:."
  // and "a\.." gives ".".
  if (tail.empty() && !root.absolute) tail = ".";
  // The trailing-separator test reads the input, but an empty tail adds nothing: "C:\a\..\" gives
  // "C:\".
  if (!tail.empty() && is_sep(w, p.back())) tail += '\\';
  if (!root.absolute && root.device.empty() && p.find(':') != std::string_view::npos) {
    // A relative path must not turn into a drive path or a device name by
    // normalising ("a/../C:b", "x/../c:").
    if (has_drive(tail)) return ".\\" + tail;
    // Besides a leading drive, a colon at the end of the text or right before a separator also
    // brings the ".\" prefix: "ab:/c" gives ".\ab:\c".
    for (size_t at = p.find(':'); at != std::string_view::npos; at = p.find(':', at + 1)) {
      if (at + 1 == p.size() || is_sep(w, p[at + 1])) return ".\\" + tail;
    }
  }
  if (root.device.empty()) return root.absolute ? "\\" + tail : tail;
  // A drive without a separator keeps the tail relative to it: "C:a\..\b" gives "C:b".
  return root.absolute ? root.device + "\\" + tail : root.device + tail;
}

std::string resolve_windows(std::string_view cwd, const std::vector<std::string>& parts) {
  const PathRules w = PathRules::Windows;
  std::string device, tail;
  bool absolute = false;
  // Parts are taken from the last one leftward, then cwd as index -1. Relative texts are put in
  // front of tail until a rooted one appears, and the loop goes on until it also knows a device.
  // So with cwd "C:\w", ["\x"] takes its drive from cwd and gives "C:\x".
  for (std::ptrdiff_t i = std::ptrdiff_t(parts.size()) - 1; i >= -1; --i) {
    std::string path;
    if (i >= 0) {
      path = parts[size_t(i)];
      if (path.empty()) continue;
    } else if (device.empty()) {
      path = std::string(cwd);
    } else {
      // Another drive's own working directory is not known here: its root.
      path = std::string(cwd);
      // With cwd "C:\w", ["D:a", "b"] builds tail "a\b\", fails this match and uses "D:\", giving
      // "D:\a\b".
      if (!ascii_iequal(std::string_view(path).substr(0, 2), device)) path = device + "\\";
    }
    WindowsRoot root = windows_root(path);
    if (!root.device.empty()) {
      if (!device.empty()) {
        // A part on another device than the one already chosen is skipped whole, its relative text
        // included.
        if (!ascii_iequal(root.device, device)) continue;
      } else {
        device = root.device;
      }
    }
    // Once rooted, further texts can only supply the device; nothing more is added to tail.
    if (absolute) {
      if (!device.empty()) break;
    } else {
      // Each text after its root is followed by a backslash. normalize_parts drops the empty parts
      // this leaves, so the result has no trailing separator.
      tail = path.substr(root.rest) + "\\" + tail;
      absolute = root.absolute;
      if (absolute && !device.empty()) break;
    }
  }
  tail = normalize_parts(w, tail, !absolute, '\\');
  if (absolute) return device + "\\" + tail;
  std::string out = device + tail;
  return out.empty() ? "." : out;
}

std::string resolve_posix(std::string_view cwd, const std::vector<std::string>& parts) {
  std::string joined;
  bool absolute = false;
  // Reading stops at the first absolute part from the right, and cwd is reached only when no part
  // is absolute: with cwd "/w", ["a", "/b", "c"] gives "/b/c".
  for (std::ptrdiff_t i = std::ptrdiff_t(parts.size()) - 1; i >= -1 && !absolute; --i) {
    std::string_view path = i >= 0 ? std::string_view(parts[size_t(i)]) : cwd;
    if (path.empty()) continue;
    joined = std::string(path) + "/" + joined;
    absolute = path[0] == '/';
  }
  std::string tail = normalize_parts(PathRules::Posix, joined, !absolute, '/');
  if (absolute) return "/" + tail;
  return tail.empty() ? "." : tail;
}

// Index where the last part may begin: after a drive on Windows.
size_t name_start(PathRules rules, std::string_view p) { return rules == PathRules::Windows && has_drive(p) ? 2 : 0; }

}  // namespace

std::string_view path_separator(PathRules rules) { return rules == PathRules::Windows ? "\\" : "/"; }
std::string_view path_delimiter(PathRules rules) { return rules == PathRules::Windows ? ";" : ":"; }

std::string normalize_path(PathRules rules, std::string_view path) {
  return rules == PathRules::Windows ? normalize_windows(path) : normalize_posix(path);
}

std::string join_paths(PathRules rules, const std::vector<std::string>& parts) {
  std::string joined;
  const std::string* first = nullptr;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!first) {
      first = &part;
      joined = part;
    } else {
      joined += rules == PathRules::Windows ? "\\" : "/";
      joined += part;
    }
  }
  if (!first) return ".";
  if (rules == PathRules::Windows) {
    // Only a first part that is itself "\\server..." may give a UNC path;
    // otherwise a run of leading separators becomes one.
    const PathRules w = PathRules::Windows;
    // count holds the first part's leading separators, at most three. Exactly two followed by more
    // text ("\\srv") clears collapse, so that UNC root survives.
    bool collapse = true;
    size_t count = 0;
    if (is_sep(w, (*first)[0])) {
      ++count;
      if (first->size() > 1 && is_sep(w, (*first)[1])) {
        ++count;
        if (first->size() > 2) {
          if (is_sep(w, (*first)[2])) {
            ++count;
          } else {
            collapse = false;
          }
        }
      }
    }
    if (collapse) {
      while (count < joined.size() && is_sep(w, joined[count])) ++count;
      // Two or more leading separators, counted through the joined text, become one: ["\",
      // "\srv\share"] joins to "\\\srv\share" and gives "\srv\share", not a share root.
      if (count >= 2) joined = "\\" + joined.substr(count);
    }
  }
  return normalize_path(rules, joined);
}

std::string resolve_paths(PathRules rules, std::string_view working_directory, const std::vector<std::string>& parts) {
  return rules == PathRules::Windows ? resolve_windows(working_directory, parts)
                                     : resolve_posix(working_directory, parts);
}

std::string path_dirname(PathRules rules, std::string_view p) {
  if (p.empty()) return ".";
  if (rules == PathRules::Posix) {
    const bool root = p[0] == '/';
    size_t end = std::string_view::npos;
    bool matched_sep = true;
    // The scan never looks at index 0. Trailing separators are passed over until a name character
    // is seen, and the next separator is the cut. Only that one separator is dropped: "a//b" gives
    // "a/", "/a" gives "/", "//a" gives "//".
    for (size_t i = p.size() - 1; i >= 1; --i) {
      if (p[i] == '/') {
        if (!matched_sep) {
          end = i;
          break;
        }
      } else {
        matched_sep = false;
      }
    }
    if (end == std::string_view::npos) return root ? "/" : ".";
    if (root && end == 1) return "//";
    return std::string(p.substr(0, end));
  }
  const PathRules w = PathRules::Windows;
  if (p.size() == 1) return is_sep(w, p[0]) ? std::string(p) : ".";
  // root_end is where the root ends and offset is the lowest index the scan may cut at, so the
  // root is never split.
  size_t root_end = std::string_view::npos, offset = 0;
  if (is_sep(w, p[0])) {
    root_end = offset = 1;
    if (is_sep(w, p[1])) {
      WindowsRoot root = windows_root(p);
      // A bare UNC root is its own dirname. After a share, the cut comes no earlier than the
      // separator after it: "\\srv\share\x" gives "\\srv\share\".
      if (root.unc_only) return std::string(p);
      if (!root.device.empty()) root_end = offset = root.rest + 1;
    }
  } else if (has_drive(p)) {
    // "C:\" ends its root at 3 and "C:" at 2, so "C:\a" gives "C:\" and "C:a" gives "C:".
    root_end = offset = p.size() > 2 && is_sep(w, p[2]) ? 3 : 2;
  }
  size_t end = std::string_view::npos;
  bool matched_sep = true;
  for (size_t i = p.size(); i-- > offset;) {
    if (is_sep(w, p[i])) {
      if (!matched_sep) {
        end = i;
        break;
      }
    } else {
      matched_sep = false;
    }
  }
  if (end == std::string_view::npos) {
    // With no cut, a path without a root gives "." and a path with one gives its root.
    if (root_end == std::string_view::npos) return ".";
    end = root_end;
  }
  return std::string(p.substr(0, std::min(end, p.size())));
}

std::string path_basename(PathRules rules, std::string_view p, std::string_view suffix) {
  // On Windows a drive is never part of the name: "C:" gives "" and "C:a" gives "a".
  size_t start = name_start(rules, p);
  size_t end = p.size();
  while (end > start && is_sep(rules, p[end - 1])) --end;
  size_t begin = end;
  while (begin > start && !is_sep(rules, p[begin - 1])) --begin;
  std::string_view name = p.substr(begin, end - begin);
  // The suffix goes only when the name is strictly longer, so a name equal to the suffix stays
  // whole.
  if (!suffix.empty() && name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string path_extname(PathRules rules, std::string_view p) {
  std::string name = path_basename(rules, p);
  size_t dot = name.rfind('.');
  // No dot, or only the leading dot of ".profile", or the name ".." itself.
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  // Only the last dot counts: "a.tar.gz" gives ".gz" and "a." gives ".".
  return name.substr(dot);
}

bool path_is_absolute(PathRules rules, std::string_view p) {
  if (p.empty()) return false;
  if (rules == PathRules::Posix) return p[0] == '/';
  // On Windows a drive counts only with a separator after it: "C:\a" is absolute, while "C:" and
  // "C:a" are not. Any leading "\" or "/" is absolute.
  return is_sep(rules, p[0]) || (p.size() > 2 && has_drive(p) && is_sep(rules, p[2]));
}

}  // namespace skelvane
