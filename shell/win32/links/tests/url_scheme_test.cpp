/*
 * Tests URL scheme registration against the registry: which scheme names are accepted, the exact
 * bytes written under the current user's classes, and that the command keeps the path taken at
 * start even after the file moves. It also checks how registration is detected through the merged
 * classes and the shape of error texts. read_value and sz let each check compare raw registry data
 * with the expected UTF-16 string.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/common/utf.h"
#include "platform/common/windows_text.h"
#include "shell/links/exe_path.h"
#include "shell/links/link_service.h"
#include "shell/win32/links/executable.h"
#include "shell/win32/links/url_scheme.h"
#include "testing/support/testsupport.h"

namespace skelvane::shell::win32 {
namespace {

struct Value {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// Asks once for the size and then for the data; a missing key or value yields no bytes.
Value read_value(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key;
  Value v;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return v;
  DWORD size = 0;
  RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
  v.bytes.resize(size);
  RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size);
  RegCloseKey(key);
  return v;
}

// The UTF-16 form with its terminating NUL, as REG_SZ stores it: "ab" gives 6 bytes.
std::vector<BYTE> sz(const std::string& utf8) {
  std::u16string w = utf8_to_utf16(utf8);
  w.push_back(u'\0');
  const BYTE* p = reinterpret_cast<const BYTE*>(w.data());
  return std::vector<BYTE>(p, p + w.size() * 2);
}

bool key_exists(HKEY root, const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(UrlScheme, SchemeNamesAreCheckedBeforeTheyReachARegistryPath) {
  // The accepted names mix letters, digits, +, - and "."; the refused ones include the empty name
  // and names with a leading digit, a space, either slash or a non-ASCII letter.
  for (const char* good : {"skelvane", "a", "web+game", "x-y.z1"}) EXPECT_TRUE(is_valid_scheme_name(good)) << good;
  for (const char* bad : {"", "1abc", "a\\b", "a b", "..\\Run", "a/b", "é"})
    EXPECT_FALSE(is_valid_scheme_name(bad)) << bad;
  // A refused name fails registration with an error that quotes it.
  auto r = register_url_scheme("com.skelvane.desktop", "evil\\..\\Run");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "invalid URL scheme name `evil\\..\\Run`");
}

TEST(UrlScheme, WritesTheKeysByteForByteAndRewritesThem) {
  auto exe = exe_path_for_keys();
  ASSERT_TRUE(exe.ok()) << exe.message();
  // Two rounds: registering a scheme that already exists writes the same bytes again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(register_url_scheme("com.skelvane.desktop", "skelvanetest").ok());
    const wchar_t* key = L"Software\\Classes\\skelvanetest";
    // A null name reads the key's default value.
    Value def = read_value(HKEY_CURRENT_USER, key, nullptr);
    EXPECT_EQ(def.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(def.bytes, sz("URL:com.skelvane.desktop protocol"));
    Value proto = read_value(HKEY_CURRENT_USER, key, L"URL Protocol");
    EXPECT_EQ(proto.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(proto.bytes.size(), 2u);  // the NUL alone
    // The icon is the executable's icon at index 0.
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, L"Software\\Classes\\skelvanetest\\DefaultIcon", nullptr).bytes,
              sz(*exe + ",0"));
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, L"Software\\Classes\\skelvanetest\\shell\\open\\command", nullptr).bytes,
              sz("\"" + *exe + "\" \"%1\""));
  }
  // The executable sits on a drive path here, so the keys hold it without "\\?\".
  EXPECT_NE(exe->rfind("\\\\?\\", 0), 0u) << *exe;
}

TEST(UrlScheme, TheKeysNameThePathTakenAtStartEvenAfterTheFileMoves) {
  auto before = exe_path_for_keys();
  ASSERT_TRUE(before.ok()) << before.message();
  auto original = current_executable_path();
  ASSERT_TRUE(original.ok());
  // A running executable may be renamed (an update does so); a path worked
  // out anew would then name a file that is gone, or fail.
  const std::wstring moved = *original + L".moved";
  ASSERT_TRUE(MoveFileW(original->c_str(), moved.c_str())) << GetLastError();
  auto registered = register_url_scheme("com.skelvane.desktop", "skelvanemoved");
  auto after = exe_path_for_keys();
  // The file is moved back before any ASSERT can end the test, so a failure does not leave the
  // executable renamed.
  MoveFileW(moved.c_str(), original->c_str());
  ASSERT_TRUE(registered.ok()) << registered.message();
  ASSERT_TRUE(after.ok()) << after.message();
  // exe_path_for_keys still gives the path from before the move, and the command written during
  // the move names that path.
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, L"Software\\Classes\\skelvanemoved\\shell\\open\\command", nullptr).bytes,
            sz(scheme_open_command(*before)));
  ASSERT_TRUE(unregister_url_scheme("skelvanemoved").ok());
}

TEST(UrlScheme, RegisteredMeansTheMergedClassesStartThisExecutable) {
  // Wine does not merge per-user classes into HKCR; a machine-wide command
  // key exercises the same comparison on both.
  auto exe = exe_path_for_keys();
  ASSERT_TRUE(exe.ok());
  HKEY key;
  const wchar_t* path = L"Software\\Classes\\skelvanehkcr\\shell\\open\\command";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  auto set = [&](const std::string& text) {
    auto bytes = sz(text);
    RegSetValueExW(key, nullptr, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  };
  set(scheme_open_command(*exe));
  auto yes = is_url_scheme_registered("skelvanehkcr");
  ASSERT_TRUE(yes.ok()) << yes.message();
  EXPECT_TRUE(*yes);
  set(scheme_open_command("C:\\other\\app.exe"));
  auto no = is_url_scheme_registered("skelvanehkcr");
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(*no);
  RegCloseKey(key);
  auto none = is_url_scheme_registered("skelvanenothere");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // Registering and then unregistering leaves the scheme under neither hive, including the
  // machine-wide key made above.
  ASSERT_TRUE(register_url_scheme("com.skelvane.desktop", "skelvanehkcr").ok());
  ASSERT_TRUE(unregister_url_scheme("skelvanehkcr").ok());
  EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\skelvanehkcr"));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, L"Software\\Classes\\skelvanehkcr"));
  EXPECT_TRUE(unregister_url_scheme("skelvanehkcr").ok());  // nothing left to delete
}

TEST(UrlScheme, ErrorTexts) {
  // ERROR_ACCESS_DENIED, code 5, becomes the HRESULT 0x80070005 in the Win32 facility.
  EXPECT_EQ(registry_error_code(ERROR_ACCESS_DENIED), 0x80070005u);
  std::string access = windows_error_text(0x80070005u);
  EXPECT_NE(access.find("(0x80070005)"), std::string::npos) << access;
  // The text does not end with a line break.
  EXPECT_NE(access.back(), '\n');
  // A code with no system message still shows its hex value, either near the start or in
  // parentheses.
  EXPECT_EQ(windows_error_text(0x8FFF1234u).substr(0, 10).find("0x8FFF1234") != std::string::npos ||
                windows_error_text(0x8FFF1234u).find("(0x8FFF1234)") != std::string::npos,
            true);
  // Plain Win32 codes use the " (os error N)" form instead.
  EXPECT_NE(os_error_text(2).find(" (os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace skelvane::shell::win32
