#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/links/single_instance.h"
#include "shell/win32/tests/child_process.h"

namespace skelvane::shell {
namespace {

// Runs the second-launch program and, with `pump`, keeps this thread's
// messages flowing while it runs, as the message loop of the first instance
// would. Its exit code and all it wrote.
std::pair<DWORD, std::string> run_second_launch(bool pump = true) {
  win32::testing::ChildProcess second;
  if (!second.start(win32::testing::sibling_executable(L"win32_second_instance.exe"), L"")) return {99, ""};
  const DWORD code = pump ? second.wait_pumping() : second.wait();
  return {code, second.all_output()};
}

TEST(SingleInstance, FirstOwnsTheGuardAndReceivesASecondLaunch) {
  std::vector<SecondLaunch> received;
  auto first = start_single_instance(
      "com.skelvane.sitest", {"C:\\", {"t.exe"}}, [&](SecondLaunch l) { received.push_back(std::move(l)); }, nullptr);
  ASSERT_EQ(first.role, InstanceRole::First);

  HWND window = FindWindowW(L"com.skelvane.sitest-sic", L"com.skelvane.sitest-siw");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & 0x90000000u, 0x90000000u);
  // Created at 0 x 0; the system may raise that to its minimum tracking size
  // (Wine does), and as a layered window without attributes it never shows.

  EXPECT_EQ(run_second_launch(), (std::pair<DWORD, std::string>{0, ""}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_directory, "C:\\w");
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"a.exe", "skelvane://join/1", ""}));

  // A message of another form is answered and ignored.
  COPYDATASTRUCT other{0, 4, const_cast<char*>("C:\\w")};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 1);
  EXPECT_EQ(received.size(), 1u);

  // A first instance that takes no message in time: the launch ends as one
  // that was taken, with 0 and nothing written; it never learns the difference.
  EXPECT_EQ(run_second_launch(false), (std::pair<DWORD, std::string>{0, ""}));
  EXPECT_EQ(received.size(), 1u);

  first.guard->release();
  EXPECT_EQ(FindWindowW(L"com.skelvane.sitest-sic", L"com.skelvane.sitest-siw"), nullptr);
  // Released: the next launch is a first instance again, not handed over.
  EXPECT_EQ(run_second_launch().first, 2u);
}

}  // namespace
}  // namespace skelvane::shell
