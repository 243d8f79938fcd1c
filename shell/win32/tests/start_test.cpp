// The whole start of the Windows client without a web-view runtime: the
// dialog shows, and closing it ends the process by the fail-fast with the
// setup message on standard error, before any URL scheme is registered.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shell/win32/tests/dialog_closer.h"

namespace skelvane::shell::win32 {
namespace {

std::wstring client_path() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"win32_client_twin.exe";
}

TEST(ClientStart, MissingRuntimeShowsTheDialogThenStops) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  PROCESS_INFORMATION pi{};
  std::wstring path = client_path();
  std::wstring command = L"\"" + path + L"\"";
  ASSERT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  CloseHandle(write_end);

  std::string output;
  std::thread reader([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  });

  testing::SeenDialog seen = testing::close_error_dialog(pi.dwProcessId);
  EXPECT_TRUE(seen.found) << "the missing-runtime dialog did not appear";
  if (!seen.found) TerminateProcess(pi.hProcess, 1);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  reader.join();
  CloseHandle(read_end);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  EXPECT_EQ(code, 0xC0000409u);
  // The message ends its line (the C runtime's text mode may write CR LF).
  const std::string message = "Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed";
  const size_t at = output.find(message);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string rest = output.substr(at + message.size());
  EXPECT_TRUE(rest == "\n" || rest == "\r\n") << output;
  EXPECT_NE(output.find("thread 'main'"), std::string::npos) << output;
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\skelvane", 0, KEY_READ, &key), ERROR_SUCCESS)
      << "the URL scheme must not be registered";
  if (key) RegCloseKey(key);
}

}  // namespace
}  // namespace skelvane::shell::win32
