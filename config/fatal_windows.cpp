#include <windows.h>

#include <cstdlib>

#include "config/fatal_system.h"
#include "platform/common/windows_text.h"

namespace skelvane::config::fatal_system {

unsigned long long thread_id() { return GetCurrentThreadId(); }

void end_process() {
  // The compiler offers no __fastfail intrinsic here; this is its body.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  // Not reached on Windows; a host that returns from the trap still ends here.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(0xC0000409u));
  std::abort();
}

void name_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  set(GetCurrentThread(), widen(name).c_str());
}

}  // namespace skelvane::config::fatal_system
