/*
 * Opens URLs through the shell and starts processes from UTF-8 text, widening the text for the
 * Win32 calls.
 */
#include "shell/links/system.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/common/com_apartment_windows.h"
#include "platform/common/windows_text.h"
#include "shell/win32/links/executable.h"

namespace skelvane::shell {
Result<void> open_with_default_handler(const std::string& url, const std::optional<std::string>& with) {
  const std::wstring url_w = widen(url);
  const std::wstring program = with ? widen(*with) : std::wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  // With a program, the program is the file that is run and the URL is its parameter. Without one,
  // the URL itself is the file, and the shell picks its scheme's handler.
  info.lpFile = with ? program.c_str() : url_w.c_str();
  info.lpParameters = with ? url_w.c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  // Called on a worker thread of the page calls.
  enter_com_apartment();
  // With a mask of 0, the system may show its own message box on failure before this returns.
  if (ShellExecuteExW(&info) != TRUE) return make_error(os_error_text(GetLastError()));
  return {};
}

Result<void> start_process(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::wstring> args;
  for (const auto& a : arguments) args.push_back(widen(a));
  return win32::start_process_wide(widen(executable), args);
}

}  // namespace skelvane::shell
