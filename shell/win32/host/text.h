// UTF-8 / UTF-16 conversion and system error texts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skelvane::shell::win32 {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// None when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view utf16);

// A system error code in the 0x8007xxxx form.
inline uint32_t hresult_from_win32(DWORD error) {
  return error == 0 ? 0u : ((error & 0xFFFFu) | 0x80070000u);
}

// "<message> (code 0x80070057)"; the system's own text when message is empty.
std::string error_text(uint32_t code, std::string_view message = {});
// The same for GetLastError().
std::string last_error_text();

}  // namespace skelvane::shell::win32
