// Finds the task dialog titled "Error" that a thread of this process (or of
// another process) shows, reads it and closes it with its OK button.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace skelvane::shell::win32::testing {

struct SeenDialog {
  bool found = false;
  std::wstring title;
  std::vector<std::wstring> texts;  // every child window's text
};

inline std::wstring window_text(HWND hwnd) {
  wchar_t buffer[1024] = L"";
  GetWindowTextW(hwnd, buffer, 1024);
  return buffer;
}

struct DialogSearch {
  DWORD process_id;
  HWND found = nullptr;
};

inline BOOL CALLBACK find_dialog(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = L"";
  GetClassNameW(hwnd, cls, 64);
  if (pid == search->process_id && std::wstring(cls) == L"#32770" && window_text(hwnd) == L"Error") {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK collect_text(HWND hwnd, LPARAM data) {
  reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(window_text(hwnd));
  return TRUE;
}

// Waits for the dialog, runs `while_shown` if given, then clicks OK. The
// guard (five minutes) only ends a wait for a dialog that never comes; a
// client under Wine on a busy machine may take long to show it.
inline SeenDialog close_error_dialog(DWORD process_id, const std::function<void()>& while_shown = {}) {
  SeenDialog seen;
  for (const ULONGLONG deadline = GetTickCount64() + 300000; GetTickCount64() < deadline;) {
    DialogSearch search{process_id};
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      seen.found = true;
      seen.title = window_text(search.found);
      EnumChildWindows(search.found, collect_text, reinterpret_cast<LPARAM>(&seen.texts));
      if (while_shown) while_shown();
      PostMessageW(search.found, TDM_CLICK_BUTTON, IDOK, 0);
      return seen;
    }
    Sleep(20);
  }
  return seen;
}

}  // namespace skelvane::shell::win32::testing
