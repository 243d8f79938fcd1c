#include "shell/links/system.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/common/utf.h"
#include "shell/win32/links/executable.h"
#include "shell/win32/links/url_scheme.h"

namespace skelvane::shell {
namespace {

std::wstring wide(std::string_view utf8) {
  std::u16string s = utf8_to_utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

Result<void> open_with_default_handler(const std::string& url, const std::optional<std::string>& with) {
  const std::wstring url_w = wide(url);
  const std::wstring program = with ? wide(*with) : std::wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.lpFile = with ? program.c_str() : url_w.c_str();
  info.lpParameters = with ? url_w.c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) != TRUE) return make_error(win32::os_error_text(GetLastError()));
  return {};
}

Result<void> start_process(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::wstring> args;
  for (const auto& a : arguments) args.push_back(wide(a));
  return win32::start_process_wide(wide(executable), args);
}

}  // namespace skelvane::shell
