// Paths the Windows host needs: the running executable and the data folder.
#pragma once

#include "platform/common/result.h"
#include "shell/win32/links/executable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skelvane::shell::win32 {

// The executable path as GetModuleFileNameW gives it (any length).
Result<std::wstring> module_file_name();

// The user's local application-data folder joined with the identifier;
// none when the known folder is unavailable.
std::optional<std::wstring> local_data_folder(std::wstring_view app_id);

// The process's command line split, the program first (GetCommandLineW).
std::vector<std::wstring> read_command_line();

}  // namespace skelvane::shell::win32
