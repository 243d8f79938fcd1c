// Stands in for an installer in the Windows tests: writes its process id on a
// line of its own, then the command line it was started with, as UTF-8, to
// the file named by SKELVANE_FAKE_INSTALLER_LOG. The id lets the test wait
// for this process to end.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[32768];
  if (!GetEnvironmentVariableW(L"SKELVANE_FAKE_INSTALLER_LOG", path, 32768)) return 2;
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string command(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, command.data(), n, nullptr, nullptr);
  const std::string text = std::to_string(GetCurrentProcessId()) + "\n" + command;
  // Written under another name first, so the test never reads half a file.
  const std::wstring partial = std::wstring(path) + L".partial";
  HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
  return MoveFileW(partial.c_str(), path) ? 0 : 4;
}
