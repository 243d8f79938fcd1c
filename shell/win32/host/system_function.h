// System functions that not every Windows version has, looked up at run time.
#pragma once

#include <windows.h>

namespace skelvane::shell::win32 {

// The function, or null when the module or the export is missing. Loads the
// module when it is not loaded yet.
template <class F>
F system_function(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryW(module);
  if (!m) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace skelvane::shell::win32
