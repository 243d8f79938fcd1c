#include "config/fatal.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace skelvane::config {

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
#ifdef _WIN32
  // The compiler offers no __fastfail intrinsic here; this is its body.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  // Not reached on Windows; a host that returns from the trap still ends here.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(0xC0000409u));
#endif
  std::abort();
}

}  // namespace skelvane::config
