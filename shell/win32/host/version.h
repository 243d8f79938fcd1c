// The version of Windows the client runs on, as the system itself reports
// it (GetVersionEx answers only up to what the executable's manifest names).
#pragma once

#include <windows.h>

#include <optional>

#include "shell/win32/host/system_function.h"

namespace skelvane::shell::win32 {

// None when the system does not say.
inline std::optional<OSVERSIONINFOW> system_version() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  auto get = system_function<GetVersion>(L"ntdll.dll", "RtlGetVersion");
  if (!get || get(&info) != 0) return std::nullopt;
  return info;
}

// The build of Windows 10 and 11 (both are 10.0); 0 for an earlier or
// unknown version, the highest number for a later one.
inline DWORD system_build() {
  const auto info = system_version();
  if (!info) return 0;
  if (info->dwMajorVersion != 10 || info->dwMinorVersion != 0) return info->dwMajorVersion > 10 ? 0xFFFFFFFF : 0;
  return info->dwBuildNumber;
}

// Asked once: the answer cannot change while the process runs.
inline bool is_windows_7() {
  static const bool seven = [] {
    const auto info = system_version();
    return info && info->dwMajorVersion == 6 && info->dwMinorVersion == 1;
  }();
  return seven;
}

}  // namespace skelvane::shell::win32
