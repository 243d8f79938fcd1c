/*
 * Locates the running executable, the per-user local data folder for an app id, and the process's
 * command-line arguments. The executable name grows its buffer until the path fits. The command
 * line falls back to that name only when the system's command line is empty.
 */
#include "shell/win32/host/paths.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "platform/common/windows_text.h"
#include "shell/links/command_line.h"

namespace skelvane::shell::win32 {

Result<std::wstring> module_file_name() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    SetLastError(0);
    // SetLastError(0) beforehand means a cut name on older systems is not confused with a leftover
    // error.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{last_os_error_text()};
    // A full buffer means the name was cut (the error is set on newer systems only).
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    // The buffer doubles from MAX_PATH (260, 520, … 33280), and a path still cut once the buffer
    // reaches 32768 characters is an error.
    if (buffer.size() >= 32768) return Error{os_error_text(ERROR_INSUFFICIENT_BUFFER)};
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::wstring> local_data_folder(std::wstring_view app_id) {
  PWSTR folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::wstring path(folder);
  CoTaskMemFree(folder);
  // A separator is added only when the folder path lacks one, so the app id becomes a subfolder.
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  path.append(app_id);
  return path;
}

std::vector<std::wstring> read_command_line() {
  const wchar_t* line = GetCommandLineW();
  std::wstring exe;
  // Only an empty or missing command line needs the module name as the executable.
  if (!line || !*line) {
    auto name = module_file_name();
    if (name.ok()) exe = std::move(name.value());
  }
  return split_command_line(line ? std::wstring_view(line) : std::wstring_view(), exe);
}

}  // namespace skelvane::shell::win32
