// UTF-16 conversion and system error texts of the Windows build (this
// header's functions exist there only; platform/common/system_error.h has the
// portable ones).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/system_error.h"

namespace skelvane {

// Ill-formed UTF-8 becomes U+FFFD, by the system's own rule.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// The length of narrow(utf16) in bytes, without making it.
size_t utf8_size(std::wstring_view utf16);
// None when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view utf16);

// A system error code in the 0x8007xxxx form of a Windows error code.
constexpr uint32_t hresult_from_win32(uint32_t error) { return error == 0 ? 0u : ((error & 0xFFFFu) | 0x80070000u); }

// The system's message for a code with its trailing white space removed; empty
// when there is none. With a module, that module's message table is searched
// before the system's (WinHTTP keeps its codes in its own).
std::string system_message(uint32_t code, const wchar_t* module = nullptr);
// A Windows error code (an HRESULT) as "<system message> (0x80070005)", with
// eight upper-case digits; the code alone when the system has no message.
std::string windows_error_text(uint32_t code);
// os_error_text of GetLastError().
std::string last_os_error_text();
// os_error_text with a module's message table, as system_message.
std::string module_error_text(const wchar_t* module, uint32_t code);

}  // namespace skelvane
