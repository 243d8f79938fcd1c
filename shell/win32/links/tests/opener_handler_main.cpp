// Stands in for a URL handler in the opener's tests: writes the arguments it
// was started with, one UTF-8 line each, to the file named by
// SKELVANE_OPENER_HANDLER_LOG, under another name first so that the test
// never reads half a file.
#include <windows.h>
#include <shellapi.h>

#include <string>

int wmain() {
  wchar_t path[32768];
  if (!GetEnvironmentVariableW(L"SKELVANE_OPENER_HANDLER_LOG", path, 32768)) return 2;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return 3;
  std::string text;
  for (int i = 1; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, argument.data(), n, nullptr, nullptr);
    text += argument + "\n";
  }
  LocalFree(arguments);
  const std::wstring partial = std::wstring(path) + L".partial";
  HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
  return MoveFileW(partial.c_str(), path) ? 0 : 5;
}
