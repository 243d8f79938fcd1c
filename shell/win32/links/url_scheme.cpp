/*
 * Registers, checks and removes a URL scheme whose open command starts the running executable.
 * Writes go through write_value, which creates or opens a key under HKEY_CURRENT_USER into a Key
 * the caller owns and sets one string value on it. Each Key closes its handle when its block ends,
 * so each key is closed before the next one is opened. The check reads the merged
 * HKEY_CLASSES_ROOT view and compares the stored command text with the one built from the current
 * executable path. Removal deletes the machine-wide tree first and then the per-user one, skipping
 * a hive where the key is absent.
 */
#include "shell/win32/links/url_scheme.h"

#include <windows.h>

#include <vector>

#include "platform/common/windows_text.h"
#include "shell/links/exe_path.h"
#include "shell/links/link_service.h"
#include "shell/win32/links/executable.h"

namespace skelvane::shell::win32 {
namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F

// The message is the Windows text of the code that registry_error_code derives from the registry
// call's status.
Error registry_error(LSTATUS status) { return make_error(windows_error_text(registry_error_code(status))); }

// Owns at most one registry handle and closes it on destruction. Copying is deleted so that two
// Keys never close the same handle.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Gives the open or create call the address to write the handle into. Every caller here uses it
  // once, on a Key that holds no handle yet.
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

Result<void> set_string(HKEY key, const wchar_t* name, const std::wstring& data) {
  // REG_SZ sizes count the terminating NUL.
  DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  // For data "abc" the size is (3 + 1) * 2 = 8 bytes, so the terminator from c_str() is stored
  // along with the text.
  LSTATUS s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (s != ERROR_SUCCESS) return registry_error(s);
  return {};
}

Result<void> write_value(const std::wstring& path, const wchar_t* name, const std::wstring& data, Key& key) {
  // Opens the key if it exists, or creates it together with any missing parents, so registering
  // again overwrites the earlier values. The handle lands in the caller's Key, which closes it
  // even when the value write fails.
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite, nullptr,
                              key.out(), nullptr);
  if (s != ERROR_SUCCESS) return registry_error(s);
  return set_string(key.get(), name, data);
}

Result<void> delete_tree_if_present(HKEY root, const std::wstring& path) {
  {
    // The probe only learns whether the path can be opened. Any open failure, not only absence,
    // counts as nothing to delete and returns success. The probe's handle is closed at the brace,
    // before the tree is deleted.
    Key probe;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, probe.out()) != ERROR_SUCCESS) return {};
  }
  LSTATUS s = RegDeleteTreeW(root, path.c_str());
  if (s != ERROR_SUCCESS) return registry_error(s);
  return {};
}

}  // namespace

uint32_t registry_error_code(long win32_error) {
  uint32_t e = static_cast<uint32_t>(win32_error);
  // Positive Win32 codes take the HRESULT form with facility Win32. For example, 2 becomes
  // 0x80070002. Zero stays 0, and a value that is already negative passes through unchanged.
  return static_cast<long>(e) > 0 ? 0x80070000u | (e & 0xFFFFu) : e;
}

Result<std::string> exe_path_for_keys() {
  auto path = current_executable_path();
  if (!path) return path.error();
  // The wide path is copied element by element into a u16string, which works because wchar_t is 16
  // bits on Windows. A failure to find the executable is passed on as the error.
  return exe_path_text(std::u16string(path->begin(), path->end()));
}

Result<void> register_url_scheme(std::string_view app_id, std::string_view scheme) {
  if (auto valid = check_scheme_name(scheme); !valid) return valid;
  const std::wstring key = L"Software\\Classes\\" + widen(scheme);
  auto exe = exe_path_for_keys();
  if (!exe) return exe.error();
  {
    Key k;
    // With app_id "demo" the key's default value is "URL:demo protocol". The empty "URL Protocol"
    // value is written through the same open handle and marks the key as a URL scheme for the
    // shell.
    if (auto r = write_value(key, nullptr, widen("URL:" + std::string(app_id) + " protocol"), k); !r) return r;
    if (auto r = set_string(k.get(), L"URL Protocol", L""); !r) return r;
  }
  {
    Key k;
    // The suffix ",0" selects the executable's first icon resource.
    if (auto r = write_value(key + L"\\DefaultIcon", nullptr, widen(*exe + ",0"), k); !r) return r;
  }
  Key k;
  return write_value(key + L"\\shell\\open\\command", nullptr, widen(scheme_open_command(*exe)), k);
}

Result<bool> is_url_scheme_registered(std::string_view scheme) {
  if (auto valid = check_scheme_name(scheme); !valid) return valid.error();
  Key key;
  const std::wstring path = widen(scheme) + L"\\shell\\open\\command";
  // Any failure to open the command key, absence included, answers "not registered" rather than an
  // error.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer, so it only learns the value's type and its size in bytes.
  LSTATUS s = RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes);
  if (s != ERROR_SUCCESS) return registry_error(s);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return registry_error(ERROR_INVALID_DATATYPE);
  // The buffer is one element larger than the reported size, so a value stored without a
  // terminator still fits. For example, 20 bytes give 11 elements, and the second query is offered
  // 22 bytes.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  s = RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
  if (s != ERROR_SUCCESS) return registry_error(s);
  // The value is cut to the bytes actually returned, and the trailing NULs are then stripped, so
  // "cmd\0" compares as "cmd".
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  auto exe = exe_path_for_keys();
  if (!exe) return exe.error();
  // The comparison is exact text. A REG_EXPAND_SZ value is compared as stored, without expansion.
  return narrow(value) == scheme_open_command(*exe);
}

Result<void> unregister_url_scheme(std::string_view scheme) {
  if (auto valid = check_scheme_name(scheme); !valid) return valid;
  const std::wstring key = L"Software\\Classes\\" + widen(scheme);
  // The machine-wide tree goes first. A failure there returns before the per-user tree is touched.
  if (auto r = delete_tree_if_present(HKEY_LOCAL_MACHINE, key); !r) return r;
  return delete_tree_if_present(HKEY_CURRENT_USER, key);
}

}  // namespace skelvane::shell::win32
