// The Windows side of platform/common/system_error.h is here too.
#include "platform/common/windows_text.h"

#include <windows.h>

#include <cstdio>

namespace skelvane {
namespace {

// The runtime's own text stands in when the system has no message.
std::string os_error_form(std::string message, const std::error_code& ec) {
  if (message.empty()) message = ec.message();
  return message + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  // Empty input returns at once rather than asking the system to convert zero bytes.
  if (utf8.empty()) return {};
  // The first call, with no buffer, only measures the UTF-16 length; the second fills a string of
  // exactly that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

size_t utf8_size(std::wstring_view utf16) {
  if (utf16.empty()) return 0;
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  // A failed measurement counts as zero, which narrow turns into an empty string.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string narrow(std::wstring_view utf16) {
  std::string out(utf8_size(utf16), '\0');
  if (!out.empty())
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(),
                        static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}

// Surrogate pairing is checked before converting, so narrow's U+FFFD substitution never touches a
// text that is returned.
std::optional<std::string> narrow_strict(std::wstring_view utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    wchar_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(utf16);
}

std::string system_message(uint32_t code, const wchar_t* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // GetModuleHandleW finds only a module already loaded in the process; when it finds none, only
  // the system's table is searched.
  HMODULE source = module ? GetModuleHandleW(module) : nullptr;
  if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, which LocalFree releases afterwards.
  DWORD n = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && std::string_view("\t\n\v\f\r ").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

std::string windows_error_text(uint32_t code) {
  char hex[16];
  // %08X pads to eight upper-case digits: 0x80070005 prints as "0x80070005" and 5 as "0x00000005".
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string message = system_message(code);
  if (message.empty()) return hex;
  return message + " (" + hex + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Only system-category codes are looked up in the message tables; other categories get an empty
  // message and so fall back to their own text.
  const bool system = ec.category() == std::system_category();
  return os_error_form(system ? system_message(static_cast<uint32_t>(ec.value())) : std::string(), ec);
}

std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

std::string module_error_text(const wchar_t* module, uint32_t code) {
  // The module's code is treated as a system-category code, so the fallback message and the
  // decimal form match os_error_text.
  return os_error_form(system_message(code, module), std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace skelvane
