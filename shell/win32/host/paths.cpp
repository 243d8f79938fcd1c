#include "shell/win32/host/paths.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "shell/win32/host/text.h"
#include "shell/win32/rules/command_line.h"

namespace skelvane::shell::win32 {

Result<std::wstring> module_file_name() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    SetLastError(0);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{last_error_text()};
    // A full buffer means the name was cut (the error is set on newer systems only).
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return Error{error_text(hresult_from_win32(ERROR_INSUFFICIENT_BUFFER))};
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::wstring> current_executable_path() {
  auto name = module_file_name();
  if (!name.ok()) return name.error();
  HANDLE file = CreateFileW(name.value().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= path.size()) {
    path.resize(n + 1);
    n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  DWORD error = GetLastError();
  CloseHandle(file);
  if (n == 0 || n >= path.size()) return Error{error_text(hresult_from_win32(n == 0 ? error : ERROR_INSUFFICIENT_BUFFER))};
  path.resize(n);
  return path;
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
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  path.append(app_id);
  return path;
}

std::vector<std::wstring> read_command_line() {
  const wchar_t* line = GetCommandLineW();
  std::wstring exe;
  if (!line || !*line) {
    auto name = module_file_name();
    if (name.ok()) exe = std::move(name.value());
  }
  return split_command_line(line ? std::wstring_view(line) : std::wstring_view(), exe);
}

}  // namespace skelvane::shell::win32
