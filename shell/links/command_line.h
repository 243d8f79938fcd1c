// The Windows command-line convention, for starting the executable anew with
// arguments exactly as given. Portable text, so both builds test it.
#pragma once

#include <string>
#include <vector>

namespace skelvane::shell {

// One argument in the Windows command-line convention: quoted when empty or
// holding a space or tab; backslashes doubled only before a quote or the
// closing quote.
std::wstring quote_windows_argument(const std::wstring& argument);

// The command line of a restarted client: the program in quotes, then each
// argument by the convention above, separated by spaces.
std::wstring restart_command_line(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace skelvane::shell
