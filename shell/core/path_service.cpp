/*
 * Works out the application's per-user directories from environment variables and offers path
 * operations to pages as a table of named calls. app_directories builds the name-path pairs once.
 * find_app_directory looks a name up in them and refuses unknown names and empty paths.
 * make_path_handler wraps one shared context, and every operation reads its rules, directories and
 * working-directory source from it. Each operation reads its arguments from the call and returns
 * JSON, or the argument reader's error.
 */
#include "shell/core/path_service.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "platform/common/utf.h"

namespace skelvane::shell {
namespace {

// Lists the directory names as prose, with "or" before the last: "appConfig, appData,
// appLocalData, appCache or appLog".
std::string names_text() {
  std::string out;
  for (size_t i = 0; i < kAppDirectoryNames.size(); ++i) {
    if (i) out += i + 1 == kAppDirectoryNames.size() ? " or " : ", ";
    out += kAppDirectoryNames[i];
  }
  return out;
}

// An absolute directory from the environment, else none.
std::optional<std::string> absolute_variable(PathRules rules, const EnvironmentLookup& env, std::string_view name) {
  auto value = env(std::string(name));
  // A relative or unset value counts as unknown, so no directory is ever derived from the
  // process's working directory.
  if (!value || !path_is_absolute(rules, *value)) return std::nullopt;
  return value;
}

}  // namespace

PathRules path_rules_for(const bridge::PagePlatform& platform) {
  return platform.os_name == "windows" ? PathRules::Windows : PathRules::Posix;
}

AppDirectories app_directories(PathRules rules, std::string_view app_id, const EnvironmentLookup& env) {
  const std::string id(app_id);
  // Gives base/app_id[/more], or "" when the base is unknown; find_app_directory then reports that
  // directory as not known.
  auto below = [rules, &id](const std::optional<std::string>& base, std::string_view more = {}) -> std::string {
    if (!base) return "";
    std::vector<std::string> parts = {*base, id};
    if (!more.empty()) parts.emplace_back(more);
    return join_paths(rules, parts);
  };
  std::optional<std::string> config, data, local, cache;
  if (rules == PathRules::Windows) {
    config = data = absolute_variable(rules, env, "APPDATA");
    local = cache = absolute_variable(rules, env, "LOCALAPPDATA");
  } else {
    auto home = absolute_variable(rules, env, "HOME");
    // An absolute XDG variable wins; otherwise HOME plus the fallback is used, so HOME=/home/u
    // gives /home/u/.config. With neither, the directory stays unknown.
    auto xdg = [&](std::string_view variable, std::string_view fallback) -> std::optional<std::string> {
      if (auto v = absolute_variable(rules, env, variable)) return v;
      if (home) return join_paths(rules, {*home, std::string(fallback)});
      return std::nullopt;
    };
    config = xdg("XDG_CONFIG_HOME", ".config");
    // appData and appLocalData share the data directory here, and appLog sits below it under logs.
    data = local = xdg("XDG_DATA_HOME", ".local/share");
    cache = xdg("XDG_CACHE_HOME", ".cache");
  }
  return {
      {"appConfig", below(config)}, {"appData", below(data)},         {"appLocalData", below(local)},
      {"appCache", below(cache)},   {"appLog", below(local, "logs")},
  };
}

Result<std::string> find_app_directory(const AppDirectories& directories, std::string_view name) {
  for (const auto& [known, path] : directories) {
    // Names are matched exactly; if a name appears twice, the first entry wins.
    if (known != name) continue;
    if (path.empty()) return Error{"the " + known + " directory is not known on this system"};
    return path;
  }
  return Error{"the directory `" + std::string(name) + "` is not available to pages; use " + names_text()};
}

std::string process_working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // An unreadable working directory yields "", which resolve then treats as not known.
  return ec ? std::string() : utf8_of(cwd);
}

bridge::ServiceHandler make_path_handler(PathServiceContext context) {
  // One shared copy lives as long as the operations that capture it.
  auto c = std::make_shared<const PathServiceContext>(std::move(context));
  using bridge::Json;
  using bridge::PageCall;
  bridge::OperationTable table;
  // The operations of one `path`.
  auto on_path = [](std::function<Json(const std::string&)> act) {
    return [act = std::move(act)](PageCall& call) -> Result<Json> {
      // Each such operation takes one string argument, "path"; a missing or mistyped argument
      // returns the reader's error unchanged.
      auto path = bridge::read_argument<std::string>(call.cmd, "path", call.body);
      if (!path) return path.error();
      return act(*path);
    };
  };
  table.add("normalize", on_path([c](const std::string& path) { return Json(normalize_path(c->rules, path)); }));
  table.add("dirname", on_path([c](const std::string& path) { return Json(path_dirname(c->rules, path)); }));
  table.add("extname", on_path([c](const std::string& path) { return Json(path_extname(c->rules, path)); }));
  table.add("is_absolute", on_path([c](const std::string& path) { return Json(path_is_absolute(c->rules, path)); }));
  table.add("basename", [c](PageCall& call) -> Result<Json> {
    auto path = bridge::read_argument<std::string>(call.cmd, "path", call.body);
    if (!path) return path.error();
    auto ext = bridge::read_optional_argument<std::string>(call.cmd, "ext", call.body);
    if (!ext) return ext.error();
    return Json(path_basename(c->rules, *path, ext->value_or("")));
  });
  table.add("join", [c](PageCall& call) -> Result<Json> {
    auto paths = bridge::read_argument<std::vector<std::string>>(call.cmd, "paths", call.body);
    if (!paths) return paths.error();
    return Json(join_paths(c->rules, *paths));
  });
  table.add("resolve", [c](PageCall& call) -> Result<Json> {
    auto paths = bridge::read_argument<std::vector<std::string>>(call.cmd, "paths", call.body);
    if (!paths) return paths.error();
    const std::string cwd = c->working_directory ? c->working_directory() : std::string();
    // Refuses only when neither the working directory nor any argument is absolute; otherwise
    // resolve_paths gets the base as it is, even an empty one.
    if (!path_is_absolute(c->rules, cwd) &&
        !std::any_of(paths->begin(), paths->end(), [&](const std::string& p) { return path_is_absolute(c->rules, p); }))
      return Error{"the working directory is not known, so the paths cannot be resolved"};
    return Json(resolve_paths(c->rules, cwd, *paths));
  });
  table.add("resolve_directory", [c](PageCall& call) -> Result<Json> {
    auto name = bridge::read_argument<std::string>(call.cmd, "directory", call.body);
    if (!name) return name.error();
    auto more = bridge::read_optional_argument<std::string>(call.cmd, "path", call.body);
    if (!more) return more.error();
    auto dir = find_app_directory(c->directories, *name);
    if (!dir) return dir.error();
    // A given path is joined after the directory; without one, the directory itself is returned.
    return Json(more->has_value() ? join_paths(c->rules, {*dir, **more}) : *dir);
  });
  // The table is moved into the handler, so it must not be used after this line.
  return std::move(table).into_handler();
}

}  // namespace skelvane::shell
