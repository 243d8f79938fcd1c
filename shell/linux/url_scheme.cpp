/*
 * Registers URL schemes for an application on XDG desktops through two files: one desktop entry
 * under the data folder's applications directory listing every scheme, and one default line per
 * scheme in the config folder's mimeapps.list. scheme_files resolves both paths. Registering adds
 * the scheme to the entry's MimeType list and sets the default. Unregistering drops the scheme and
 * deletes the entry with its last scheme. A scheme counts as registered only when its default
 * names the entry and the entry's Exec matches the given executable's quoted line. Files are
 * replaced by writing beside them and renaming, and small line-based readers pick out keys by
 * group.
 */
#include "shell/linux/url_scheme.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/common/environment.h"
#include "shell/links/link_service.h"
#include "skelvane/settings.h"

namespace skelvane::shell::linux_host {
namespace {

namespace fs = std::filesystem;

// A user folder by the XDG rule; an error names the variables when neither
// is an absolute path.
Result<fs::path> xdg_folder(const char* variable, const char* below_home) {
  if (auto dir = xdg_directory(variable, below_home)) return fs::path(*dir);
  // The error names only the requested variable and HOME; `below_home` is the fallback below HOME.
  return make_error(std::string("neither ") + variable + " nor HOME is an absolute path");
}

Result<void> write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // A failure here is not reported separately; it shows up when the stream below cannot create the
  // temporary file.
  fs::create_directories(path.parent_path(), ec);
  // Written beside and renamed, so a reader never sees half a file.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    // trunc overwrites any temporary file left behind by an earlier interrupted write.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return make_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  // The temporary file sits in the same folder, so the POSIX rename replaces the target in one
  // step.
  fs::rename(tmp, path, ec);
  if (ec) return make_error("cannot write " + path.string() + ": " + ec.message());
  return {};
}

// Sets key=value in the [Default Applications] group, keeping every other line.
std::string with_default(const std::string& old, const std::string& key, const std::string& value) {
  std::istringstream in(old);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string group = "[Default Applications]";
  size_t start = lines.size();
  // If the header appears more than once, the last one is the group that gets edited.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == group) start = i;
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(group);
  }
  size_t end = start + 1;
  while (end < lines.size() && !(lines[end].size() > 0 && lines[end][0] == '[')) ++end;
  bool replaced = false;
  for (size_t i = start + 1; i < end; ++i) {
    // Matching on the prefix including '=' keeps "x-scheme-handler/skelvane=" from matching
    // "x-scheme-handler/skelvane-dev=", and every matching line in the group is overwritten.
    if (lines[i].rfind(key + "=", 0) == 0) {
      lines[i] = key + "=" + value;
      replaced = true;
    }
  }
  // A missing key goes after the group's existing lines.
  if (!replaced) lines.insert(lines.begin() + static_cast<long>(end), key + "=" + value);
  std::string out;
  // Every line is written with a trailing newline, so the output ends in one even when the input
  // did not.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as empty, which callers treat as having no keys.
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of key= in the group, or none.
std::optional<std::string> group_value(const std::string& text, std::string_view group, const std::string& key) {
  bool inside = false;
  std::optional<std::string> found;
  for (const auto& line : lines_of(text)) {
    // Any header switches groups, and the comparison is exact, so a header with trailing spaces
    // does not count as the group.
    if (!line.empty() && line[0] == '[') {
      inside = line == group;
      continue;
    }
    // The last matching line wins, including across repeated copies of the group.
    if (inside && line.rfind(key + "=", 0) == 0) found = line.substr(key.size() + 1);
  }
  return found;
}

// The application's desktop entry and the default-handler list.
struct SchemeFiles {
  fs::path entry, mimeapps;
};

Result<SchemeFiles> scheme_files(std::string_view app_id) {
  auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
  // The data folder is resolved first, so its error is the one reported when both folders are
  // unusable.
  if (!data) return data.error();
  auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return config.error();
  return SchemeFiles{*data / "applications" / (std::string(app_id) + ".desktop"), *config / "mimeapps.list"};
}

}  // namespace

std::string desktop_exec_line(std::string_view executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped + " %u";
}

namespace {

std::string scheme_mime(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

// The schemes the entry already opens, in its order.
std::vector<std::string> entry_schemes(const fs::path& entry) {
  std::vector<std::string> out;
  auto listed = group_value(read_text(entry), "[Desktop Entry]", "MimeType");
  if (!listed) return out;
  std::istringstream in(*listed);
  constexpr std::string_view prefix = "x-scheme-handler/";
  for (std::string item; std::getline(in, item, ';');) {
    // Other MIME types in the entry are not kept, because the entry is rewritten from this list
    // alone.
    if (!item.starts_with(prefix)) continue;
    std::string scheme = item.substr(prefix.size());
    // Invalid names and repeats are dropped, so a hand-edited entry cannot carry them into the
    // rewrite.
    if (is_valid_scheme_name(scheme) && std::find(out.begin(), out.end(), scheme) == out.end()) out.push_back(scheme);
  }
  return out;
}

// One entry opens every registered scheme of the application.
Result<void> write_entry(const fs::path& entry, const std::vector<std::string>& schemes, const std::string& exec) {
  std::string links, mimes;
  for (const auto& scheme : schemes) {
    links += (links.empty() ? "" : ", ") + scheme + "://";
    mimes += scheme_mime(scheme) + ";";
  }
  const std::string product = settings::product_name;
  return write_file(entry,
                    "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=" +
                        product +
                        "\n"
                        "Comment=Opens " +
                        links + " links in " + product +
                        "\n"
                        "Exec=" +
                        exec +
                        "\n"
                        "Terminal=false\n"
                        "NoDisplay=true\n"
                        "MimeType=" +
                        mimes + "\n");
}

}  // namespace

Result<void> register_url_scheme(std::string_view app_id, std::string_view scheme, std::string_view executable) {
  // The scheme becomes part of keys in both files, so it is checked before anything is read or
  // written.
  if (auto valid = check_scheme_name(scheme); !valid) return valid;
  // A line break would end the Exec line early and start a new key in the entry.
  if (executable.find_first_of("\n\r") != std::string_view::npos)
    return make_error("the executable path cannot go into a desktop entry");
  auto files = scheme_files(app_id);
  if (!files) return files.error();
  const std::string entry_name = std::string(app_id) + ".desktop";
  // Schemes already listed keep their order, and the Exec line of every one of them is rewritten
  // with this executable.
  std::vector<std::string> schemes = entry_schemes(files->entry);
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) schemes.emplace_back(scheme);
  if (auto r = write_entry(files->entry, schemes, desktop_exec_line(executable)); !r) return r;
  // The default is written only after the entry was written successfully.
  return write_file(files->mimeapps, with_default(read_text(files->mimeapps), scheme_mime(scheme), entry_name));
}

Result<void> unregister_url_scheme(std::string_view app_id, std::string_view scheme) {
  if (auto valid = check_scheme_name(scheme); !valid) return valid;
  auto files = scheme_files(app_id);
  if (!files) return files.error();
  const std::string entry_name = std::string(app_id) + ".desktop";
  const std::string line = scheme_mime(scheme) + "=" + entry_name;
  // The entry goes with its last scheme; until then it keeps opening the others.
  std::vector<std::string> schemes = entry_schemes(files->entry);
  // Erasing a scheme that is not listed changes nothing; if the list is then empty, the entry is
  // deleted anyway.
  std::erase(schemes, std::string(scheme));
  if (schemes.empty()) {
    std::error_code ec;
    fs::remove(files->entry, ec);
    if (ec) return make_error("cannot remove " + files->entry.string() + ": " + ec.message());
  } else {
    // Keeps the stored Exec line; an entry without one is rewritten with an empty Exec.
    auto exec = group_value(read_text(files->entry), "[Desktop Entry]", "Exec");
    if (auto r = write_entry(files->entry, schemes, exec.value_or("")); !r) return r;
  }
  const fs::path& list = files->mimeapps;
  std::string old = read_text(list);
  // A missing or empty list has no default to remove, which counts as success.
  if (old.empty()) return {};
  // Only our own default goes; any other line, ours in other groups too, stays.
  std::string out;
  bool defaults = false, changed = false;
  for (const auto& l : lines_of(old)) {
    // Header lines fall through and are kept; the flag tracks whether the current group is the
    // defaults group.
    if (!l.empty() && l[0] == '[') defaults = l == "[Default Applications]";
    if (defaults && l == line) {
      changed = true;
      continue;
    }
    out += l + "\n";
  }
  // The list is rewritten only when a line was removed, so an untouched file keeps its exact
  // bytes.
  return changed ? write_file(list, out) : Result<void>{};
}

Result<bool> is_url_scheme_registered(std::string_view app_id, std::string_view scheme, std::string_view executable) {
  // An invalid name is returned as an error, not as false.
  if (auto valid = check_scheme_name(scheme); !valid) return valid.error();
  auto files = scheme_files(app_id);
  if (!files) return files.error();
  const std::string entry_name = std::string(app_id) + ".desktop";
  auto handler =
      group_value(read_text(files->mimeapps), "[Default Applications]", "x-scheme-handler/" + std::string(scheme));
  // A missing list or key gives an empty optional, which never equals the entry name, so the
  // answer is false.
  if (handler != entry_name) return false;
  auto exec = group_value(read_text(files->entry), "[Desktop Entry]", "Exec");
  // This is an exact text comparison, so an entry written for another executable path answers
  // false.
  return exec == desktop_exec_line(executable);
}

}  // namespace skelvane::shell::linux_host
