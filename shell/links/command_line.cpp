#include "shell/links/command_line.h"

namespace skelvane::shell {

std::wstring quote_windows_argument(const std::wstring& argument) {
  bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
  std::wstring out;
  if (quote) out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(quote ? backslashes * 2 : backslashes, L'\\');
  if (quote) out += L'"';
  return out;
}

std::wstring restart_command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : arguments) {
    line += L' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace skelvane::shell
