// The shell's "path" service: the path rules of the platform as page calls,
// and the application's own directories, the only base directories a page
// may resolve (and, for images, read from).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core/host.h"
#include "bridge/core/services.h"
#include "platform/common/environment.h"
#include "platform/common/result.h"
#include "platform/path/path_rules.h"

namespace skelvane::shell {

// Windows rules for the Windows page platform, POSIX for any other.
PathRules path_rules_for(const bridge::PagePlatform& platform);

// The directory names pages may ask for, in the order the texts list them.
inline constexpr std::array<std::string_view, 5> kAppDirectoryNames = {"appConfig", "appData", "appLocalData",
                                                                       "appCache", "appLog"};

// Name and path of each application directory; "" where the system does not
// say (no HOME, no APPDATA).
using AppDirectories = std::vector<std::pair<std::string, std::string>>;

// The directories of the application `app_id`. Windows: appConfig and appData
// in %APPDATA%, appLocalData and appCache in %LOCALAPPDATA% (where the web
// view keeps its data), appLog below appLocalData. Elsewhere by the XDG base
// directories: config, data (appData and appLocalData) and cache, appLog below data.
AppDirectories app_directories(PathRules rules, std::string_view app_id, const EnvironmentLookup& environment);

// The path of a named directory, or the refusal text for names pages may not
// resolve and for directories the system does not give.
Result<std::string> find_app_directory(const AppDirectories& directories, std::string_view name);

// The process's working directory (the base of "resolve") as UTF-8.
std::string process_working_directory();

struct PathServiceContext {
  PathRules rules = PathRules::Posix;
  AppDirectories directories;
  std::function<std::string()> working_directory = process_working_directory;
};
bridge::ServiceHandler make_path_handler(PathServiceContext context);

}  // namespace skelvane::shell
