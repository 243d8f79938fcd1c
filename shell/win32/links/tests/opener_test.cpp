// The opener's system call under Wine: ShellExecuteExW hands the URL to the
// handler registered for its scheme in the prefix (or to the named program),
// from a fresh worker thread as the page calls' pool makes it, and that
// thread is in a COM apartment for it.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "shell/win32/tests/dialog_closer.h"
#include "platform/common/windows_text.h"
#include "shell/links/system.h"
#include "shell/win32/tests/child_process.h"

namespace skelvane::shell {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kScheme[] = L"skelvane-opener-test";

// The scheme's handler in the prefix's merged classes (Wine reads no
// per-user classes there).
bool register_handler(const std::wstring& handler) {
  const std::wstring key = std::wstring(kScheme);
  const std::wstring command = L"\"" + handler + L"\" \"%1\"";
  auto set = [](const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, REG_SZ, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  };
  return set(key, nullptr, L"URL:skelvane opener test") && set(key, L"URL Protocol", L"") &&
         set(key + L"\\shell\\open\\command", nullptr, command);
}

struct Opened {
  Result<void> result = Error{"not called"};
  HRESULT apartment = E_FAIL;  // a second entry into an apartment, after the call
};

// On a thread of its own that has done nothing else, as a pool's new worker.
Opened open_on_fresh_thread(const std::string& url, const std::optional<std::string>& with) {
  Opened out;
  std::thread worker([&] {
    out.result = open_with_default_handler(url, with);
    // S_FALSE: this thread already is in a single-threaded apartment.
    out.apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(out.apartment)) CoUninitialize();
  });
  worker.join();
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the handler was started with, once it has written it. The guard only
// ends a test whose handler never starts.
std::optional<std::string> handed_over(const fs::path& log) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(log)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string text = read_all(log);
  fs::remove(log);
  return text;
}

TEST(Opener, ShellExecuteHandsTheUrlOverFromAWorkerInAnApartment) {
  const std::wstring handler = win32::testing::sibling_executable(L"win32_opener_handler.exe");
  ASSERT_TRUE(fs::exists(handler));
  ASSERT_TRUE(register_handler(handler));
  std::random_device rd;
  const fs::path log = fs::temp_directory_path() / ("skelvane-opener-" + std::to_string(rd()) + ".txt");
  SetEnvironmentVariableW(L"SKELVANE_OPENER_HANDLER_LOG", log.wstring().c_str());

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> with;
    std::optional<std::string> arguments;  // none: the call fails
  };
  const Case cases[] = {
      {"the scheme's handler", "skelvane-opener-test://open/news?a=1&b=2", std::nullopt,
       "skelvane-opener-test://open/news?a=1&b=2\n"},
      {"a named program", "https://play.skelvane.gg/news?a=1&b=2", narrow(handler),
       "https://play.skelvane.gg/news?a=1&b=2\n"},
      {"a scheme without a handler", "skelvane-no-such-scheme://x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The system reports a failed start in a message box of its own (the
    // call asks for no quiet failure); the user's OK ends it.
    std::atomic<bool> done = false;
    int dialogs = 0;
    std::thread closer([&] {
      while (!done) {
        win32::testing::DialogSearch search{GetCurrentProcessId()};
        EnumWindows(win32::testing::find_dialog, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
          ++dialogs;
          PostMessageW(search.found, WM_COMMAND, IDOK, 0);
        }
        Sleep(20);
      }
    });
    Opened opened = open_on_fresh_thread(c.url, c.with);
    done = true;
    closer.join();
    EXPECT_EQ(dialogs > 0, !c.arguments.has_value());
    EXPECT_EQ(opened.apartment, S_FALSE) << "ShellExecuteExW was called outside a COM apartment";
    if (!c.arguments) {
      ASSERT_FALSE(opened.result.ok());
      const std::string text = opened.result.message();
      EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(")")) << text;
      EXPECT_FALSE(fs::exists(log)) << "something was started";
      continue;
    }
    ASSERT_TRUE(opened.result.ok()) << opened.result.message();
    EXPECT_EQ(handed_over(log), c.arguments);
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kScheme);
}

}  // namespace
}  // namespace skelvane::shell
