// Path texts by the rules of one platform: POSIX ("/") or Windows ("\" and
// "/", drive letters, UNC shares). Pure text operations; nothing touches the
// file system. They follow the path module that page authors know from
// JavaScript runtimes, so a page sees the same answers as in its own tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skelvane {

enum class PathRules { Posix, Windows };

// "/" or "\" (the separator the operations write), ":" or ";".
std::string_view path_separator(PathRules rules);
std::string_view path_delimiter(PathRules rules);

// "." and ".." resolved, separators collapsed (and written as the platform's
// on Windows); a trailing separator is kept; "" gives ".". A relative result
// never reads as a drive path ("a/../C:b" gives ".\C:b").
std::string normalize_path(PathRules rules, std::string_view path);
// The non-empty parts joined by the separator, then normalised; none gives ".".
std::string join_paths(PathRules rules, const std::vector<std::string>& parts);
// The absolute path that the parts give, read from the right until one is
// absolute, with `working_directory` (absolute) in front when none is; no
// trailing separator except at a root.
std::string resolve_paths(PathRules rules, std::string_view working_directory, const std::vector<std::string>& parts);
// Everything up to the last part (trailing separators ignored); "." when there is none.
std::string path_dirname(PathRules rules, std::string_view path);
// The last part (trailing separators ignored), without `suffix` when the part
// ends with it and is longer.
std::string path_basename(PathRules rules, std::string_view path, std::string_view suffix = {});
// The last part's extension from its last ".", "" when none (a leading dot
// alone, as in ".profile", is no extension).
std::string path_extname(PathRules rules, std::string_view path);
bool path_is_absolute(PathRules rules, std::string_view path);

}  // namespace skelvane
