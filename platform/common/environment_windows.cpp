#include "platform/common/environment.h"

#include <windows.h>

#include <string>

#include "platform/common/windows_text.h"

namespace skelvane {

// The wide form: the narrow one is in the ANSI code page, not UTF-8.
std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide = widen(name);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n <= 1) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (n == 0 || n >= value.size()) return std::nullopt;  // gone or grown in between
  value.resize(n);
  return narrow_strict(value);
}

}  // namespace skelvane
