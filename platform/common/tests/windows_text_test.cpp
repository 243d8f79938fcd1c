#include <windows.h>

#include <gtest/gtest.h>

#include "platform/common/windows_text.h"
#include "testing/support/testsupport.h"

namespace skelvane {
namespace {

using testing::system_text;

TEST(WindowsText, Utf16BothWays) {
  EXPECT_EQ(widen("caf\xC3\xA9 \xF0\x9F\x8E\xAE"), L"caf\u00E9 \U0001F3AE");
  EXPECT_EQ(narrow(L"caf\u00E9 \U0001F3AE"), "caf\xC3\xA9 \xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf8_size(L"caf\u00E9 \U0001F3AE"), 10u);
  const std::wstring lone = L"a" + std::wstring(1, wchar_t(0xD800)) + L"b";
  EXPECT_EQ(narrow(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(narrow_strict(lone));
  EXPECT_FALSE(narrow_strict(std::wstring(1, wchar_t(0xDC00))));
  EXPECT_EQ(narrow_strict(L"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
}

TEST(WindowsText, ErrorForms) {
  // A system error: its message, then the code in decimal.
  EXPECT_EQ(os_error_text(ERROR_FILE_NOT_FOUND), system_text(ERROR_FILE_NOT_FOUND) + " (os error 2)");
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error_text(), system_text(ERROR_ACCESS_DENIED) + " (os error 5)");
  // A Windows error code: its message, then eight upper-case hexadecimal digits; the code alone without one.
  EXPECT_EQ(hresult_from_win32(ERROR_ACCESS_DENIED), 0x80070005u);
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(windows_error_text(0x80070005u), system_text(ERROR_ACCESS_DENIED) + " (0x80070005)");
  EXPECT_EQ(windows_error_text(0x8FFF1234u), "0x8FFF1234");
  // WinHTTP's codes are worded by its own module.
  LoadLibraryW(L"winhttp.dll");
  const std::string timeout = module_error_text(L"winhttp.dll", 12002);
  EXPECT_TRUE(timeout.ends_with(" (os error 12002)")) << timeout;
  EXPECT_GT(timeout.size(), std::string(" (os error 12002)").size()) << timeout;
}

}  // namespace
}  // namespace skelvane
