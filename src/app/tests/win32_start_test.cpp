// The whole start of the Windows client (its twin executable, with the SDK's
// own loader beside it as shipped) without a web-view runtime: a first start
// takes the single-instance guard, shows the dialog and, once it is closed,
// ends by the fail-fast with the setup message on standard error, before any
// URL scheme is registered. A start while another process holds the guard
// hands its launch over and ends with 0, also when that process never takes
// it, and writes nothing. A loader planted in the working
// directory or on PATH is never loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/common/windows_text.h"
#include "shell/links/single_instance.h"
#include "shell/win32/tests/child_process.h"
#include "shell/win32/tests/dialog_closer.h"

namespace skelvane::shell::win32 {
namespace {

constexpr wchar_t kInstanceClass[] = L"com.skelvane.desktop-sic";
constexpr wchar_t kInstanceTitle[] = L"com.skelvane.desktop-siw";

std::wstring client_path() { return testing::sibling_executable(L"win32_client_twin.exe"); }

bool scheme_keys_present() {
  HKEY key = nullptr;
  bool present = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\skelvane", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  return present;
}

// The client started with its standard output and error on one pipe.
struct Client : testing::ChildProcess {
  bool start(const std::wstring& arguments, const wchar_t* directory = nullptr) {
    return ChildProcess::start(client_path(), arguments, directory);
  }
};

TEST(ClientStart, FirstStartHoldsTheGuardThenStopsForTheMissingRuntime) {
  ASSERT_EQ(FindWindowW(kInstanceClass, kInstanceTitle), nullptr) << "another instance is running";
  Client client;
  ASSERT_TRUE(client.start(L"")) << GetLastError();

  DWORD instance_owner = 0;
  testing::SeenDialog seen = testing::close_error_dialog(client.pi.dwProcessId, [&] {
    // While the dialog is up the client is the first instance.
    if (HWND w = FindWindowW(kInstanceClass, kInstanceTitle)) GetWindowThreadProcessId(w, &instance_owner);
  });
  EXPECT_TRUE(seen.found) << "the missing-runtime dialog did not appear";
  if (!seen.found) TerminateProcess(client.pi.hProcess, 1);
  const DWORD code = client.finish();

  EXPECT_EQ(instance_owner, client.pi.dwProcessId) << "the client did not take the single-instance guard";
  EXPECT_EQ(code, 0xC0000409u);
  // The message ends its line (the C runtime's text mode may write CR LF).
  const std::string& output = client.output;
  const std::string message =
      "Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed";
  const size_t at = output.find(message);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string rest = output.substr(at + message.size());
  EXPECT_TRUE(rest == "\n" || rest == "\r\n") << output;
  EXPECT_NE(output.find("thread 'main'"), std::string::npos) << output;
  // `main` fails before the start-up hook, so nothing is registered.
  EXPECT_FALSE(scheme_keys_present()) << "the URL scheme must not be registered";
  // The fail-fast leaves the guard to the system, which removes it.
  EXPECT_EQ(FindWindowW(kInstanceClass, kInstanceTitle), nullptr);
}

std::wstring temp_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp, n) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ClientStart, NeverLoadsALoaderFromTheWorkingDirectoryOrPath) {
  const std::wstring planted = testing::sibling_executable(L"planted\\WebView2Loader.dll");
  const std::wstring base = temp_folder(L"skelvane-planted");
  const std::wstring app = base + L"\\app", work = base + L"\\work", probe = base + L"\\probe";
  for (const auto& folder : {app, work, probe}) CreateDirectoryW(folder.c_str(), nullptr);
  // The client alone in its folder, a loader where the search order looks.
  ASSERT_TRUE(CopyFileW(client_path().c_str(), (app + L"\\skelvane.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(planted.c_str(), (work + L"\\WebView2Loader.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(planted.c_str(), (probe + L"\\WebView2Loader.dll").c_str(), FALSE));
  // The mark works: a copy loaded on purpose leaves it.
  HMODULE loaded = LoadLibraryW((probe + L"\\WebView2Loader.dll").c_str());
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  ASSERT_TRUE(exists(probe + L"\\planted-loader-was-loaded"));

  wchar_t old_path[32767] = L"";
  GetEnvironmentVariableW(L"PATH", old_path, 32767);
  SetEnvironmentVariableW(L"PATH", (work + L";" + old_path).c_str());
  testing::ChildProcess client;
  const bool started = client.start(app + L"\\skelvane.exe", L"", work.c_str());
  SetEnvironmentVariableW(L"PATH", old_path);
  ASSERT_TRUE(started) << GetLastError();
  testing::SeenDialog seen = testing::close_error_dialog(client.pi.dwProcessId);
  if (!seen.found) TerminateProcess(client.pi.hProcess, 1);
  const DWORD code = client.finish();

  EXPECT_TRUE(seen.found) << "without its own loader the client has no runtime";
  EXPECT_EQ(code, 0xC0000409u) << client.output;
  EXPECT_FALSE(exists(work + L"\\planted-loader-was-loaded")) << "the planted loader was loaded";
}

TEST(ClientStart, SecondStartHandsItsLaunchOverAndEndsWithZero) {
  std::vector<SecondLaunch> received;
  InstanceStart held = start_single_instance(
      "com.skelvane.desktop", SecondLaunch{"C:\\", {"holder.exe"}},
      [&](SecondLaunch l) { received.push_back(std::move(l)); }, nullptr);
  ASSERT_EQ(held.role, InstanceRole::First);

  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  std::wstring directory(temp, n);
  if (directory.size() > 3 && directory.back() == L'\\') directory.pop_back();

  Client client;
  ASSERT_TRUE(client.start(L" skelvane://join/1", directory.c_str())) << GetLastError();
  const DWORD code = client.wait_pumping();
  held.guard->release();

  EXPECT_EQ(code, 0u) << client.output;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{narrow(client_path()), "skelvane://join/1"}));
  wchar_t full[MAX_PATH];
  GetFullPathNameW(directory.c_str(), MAX_PATH, full, nullptr);
  EXPECT_EQ(received[0].working_directory, narrow(full));
  // Handed over before any window or the start-up hook.
  EXPECT_EQ(client.output.find("Failed to setup app"), std::string::npos) << client.output;
  EXPECT_FALSE(scheme_keys_present());
}

// The holder takes no message (this thread does not pump): the launch waits
// its ten seconds, then ends like a taken one, with 0 and nothing written.
TEST(ClientStart, ASecondStartThatIsNotTakenEndsWithZeroAndWritesNothing) {
  std::vector<SecondLaunch> received;
  InstanceStart held = start_single_instance(
      "com.skelvane.desktop", SecondLaunch{"C:\\", {"holder.exe"}},
      [&](SecondLaunch l) { received.push_back(std::move(l)); }, nullptr);
  ASSERT_EQ(held.role, InstanceRole::First);
  Client client;
  ASSERT_TRUE(client.start(L" skelvane://join/2")) << GetLastError();
  const DWORD code = client.wait();
  const std::string said = client.all_output();
  held.guard->release();
  EXPECT_EQ(code, 0u) << said;
  EXPECT_EQ(said, "");
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(scheme_keys_present());
}

}  // namespace
}  // namespace skelvane::shell::win32
