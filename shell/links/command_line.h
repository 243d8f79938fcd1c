// The Windows command-line convention, both ways: quoting arguments for
// starting the executable anew with them exactly as given, and splitting the
// line a process was started with. Portable text, so both builds test it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skelvane::shell {

// One argument in the Windows command-line convention: quoted when empty or
// holding a space, a tab or one of `also_quoted`; backslashes doubled only
// before a quote or the closing quote. The narrow form quotes UTF-8 bytes.
std::wstring quote_windows_argument(std::wstring_view argument, std::wstring_view also_quoted = {});
std::string quote_windows_argument(std::string_view argument, std::string_view also_quoted = {});

// The command line of a restarted client: the program in quotes, then each
// argument by the convention above, separated by spaces.
std::wstring restart_command_line(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Splits `line` by the rules Windows programs use for their arguments; the
// program comes first. The program part ends at the first blank outside
// double quotes, with the quotes dropped and backslashes kept as written.
// An empty line gives `executable_path` as the only element.
std::vector<std::wstring> split_command_line(std::wstring_view line, std::wstring_view executable_path);

}  // namespace skelvane::shell
