// Splitting a Windows command line into its program and arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skelvane::shell::win32 {

// Splits `line` by the rules Windows programs use for their arguments; the
// program comes first. The program part ends at the first blank outside
// double quotes, with the quotes dropped and backslashes kept as written.
// An empty line gives `executable_path` as the only element.
std::vector<std::wstring> split_command_line(std::wstring_view line, std::wstring_view executable_path);

}  // namespace skelvane::shell::win32
