/*
 * Works out the running executable's final path once and starts programs from a wide path and
 * argument list. The path comes from the module name, read into a growing buffer, and then from
 * the final path of the file opened under that name; the result is kept in a static. Starting a
 * program builds the line with restart_command_line and does not wait for it.
 */
#include "shell/win32/links/executable.h"

#include <windows.h>

#include "platform/common/windows_text.h"
#include "shell/links/command_line.h"

namespace skelvane::shell::win32 {
namespace {

Result<std::wstring> resolve_executable_path() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) return make_error(last_os_error_text());
    // A full buffer means the name was cut.
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    // Sizes run 260, 520, 1040 and on up to 33280; a name still cut at that size is an error.
    if (module.size() >= 32768) return make_error(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    module.resize(module.size() * 2);
  }
  HANDLE file = CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return make_error(last_os_error_text());
  std::wstring path(MAX_PATH + 8, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  // When the buffer is too small, the call returns the size it needs, so it is retried once at
  // that size.
  if (n >= path.size()) {
    path.resize(n + 1);
    n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  // The error is read before CloseHandle, which may overwrite the last error.
  const DWORD error = n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
  CloseHandle(file);
  if (n == 0 || n >= path.size()) return make_error(os_error_text(error));
  path.resize(n);
  return path;
}

}  // namespace

Result<std::wstring> current_executable_path() {
  static const Result<std::wstring> path = resolve_executable_path();
  return path;
}

Result<void> start_process_wide(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line = restart_command_line(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the buffer of the mutable copy.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return make_error(last_os_error_text());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace skelvane::shell::win32
