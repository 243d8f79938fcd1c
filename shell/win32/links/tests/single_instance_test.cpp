#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/links/single_instance.h"

namespace skelvane::shell {
namespace {

// Runs the second-launch program and, with `pump`, keeps this thread's
// messages flowing while it runs, as the message loop of the first instance would.
DWORD run_second_launch(bool pump = true) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"win32_second_instance.exe";
  std::wstring line = L"\"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 99;
  if (!pump) WaitForSingleObject(pi.hProcess, 30000);
  while (pump) {
    DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 20000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  DWORD code = 98;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(SingleInstance, FirstOwnsTheGuardAndReceivesASecondLaunch) {
  std::vector<SecondLaunch> received;
  auto first = start_single_instance("com.skelvane.sitest", {"C:\\", {"t.exe"}},
                                     [&](SecondLaunch l) { received.push_back(std::move(l)); }, nullptr);
  ASSERT_EQ(first.role, InstanceRole::First);

  HWND window = FindWindowW(L"com.skelvane.sitest-sic", L"com.skelvane.sitest-siw");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & 0x90000000u, 0x90000000u);
  // Created at 0 x 0; the system may raise that to its minimum tracking size
  // (Wine does), and as a layered window without attributes it never shows.

  EXPECT_EQ(run_second_launch(), 0u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_directory, "C:\\w");
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"a.exe", "skelvane://join/1", ""}));

  // A message of another form is answered and ignored.
  COPYDATASTRUCT other{0, 4, const_cast<char*>("C:\\w")};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 1);
  EXPECT_EQ(received.size(), 1u);

  // A first instance that takes no message in time: the launch ends with 1.
  EXPECT_EQ(run_second_launch(false), 1u);
  EXPECT_EQ(received.size(), 1u);

  first.guard->release();
  EXPECT_EQ(FindWindowW(L"com.skelvane.sitest-sic", L"com.skelvane.sitest-siw"), nullptr);
  // Released: the next launch is a first instance again, not handed over.
  EXPECT_EQ(run_second_launch(), 2u);
}

}  // namespace
}  // namespace skelvane::shell
