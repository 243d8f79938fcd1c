/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls and builds error texts from
 * system codes. widen and narrow size their output with a first call and fill it with a second;
 * narrow_strict checks surrogate pairs before narrowing.
 */
#include "shell/win32/host/text.h"

#include <cstdio>

namespace skelvane::shell::win32 {

std::wstring widen(std::string_view utf8) {
  // Empty input returns at once and never reaches the sizing call.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> narrow_strict(std::wstring_view utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    wchar_t c = utf16[i];
    // A high surrogate needs a low one right after it. Example: D83D DE00 passes as a pair, while
    // D800 at the end, or a lone DC00, gives none.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(utf16);
}

std::string error_text(uint32_t code, std::string_view message) {
  std::string text(message);
  if (text.empty()) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system text ends in a line break, trimmed so the code follows on the same line. Example:
    // code 5 with no message gives that text plus ` (code 0x00000005)`.
    if (n && buffer) {
      text = narrow(std::wstring_view(buffer, n));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    if (buffer) LocalFree(buffer);
    if (text.empty()) text = "system error";
  }
  char code_text[32];
  std::snprintf(code_text, sizeof code_text, " (code 0x%08X)", static_cast<unsigned>(code));
  return text + code_text;
}

// The last error goes through hresult_from_win32 first, so the printed code is that value, not
// GetLastError's own.
std::string last_error_text() { return error_text(hresult_from_win32(GetLastError())); }

}  // namespace skelvane::shell::win32
