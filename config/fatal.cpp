#include "config/fatal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/common/windows_text.h"
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace skelvane::config {
namespace {

thread_local std::string t_thread_name;

// Straight to the stream's handle: no buffer to allocate, no line-end
// translation.
void put(std::string_view text) {
#ifdef _WIN32
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
#endif
}

void put_number(unsigned long long n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  put(std::string_view(digits, size_t(end - digits)));
}

unsigned long long thread_id() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  return static_cast<unsigned long long>(gettid());
#endif
}

}  // namespace

void fatal_stop(std::string_view message, SourcePosition where) {
  put("thread '");
  put(t_thread_name.empty() ? std::string_view("<unnamed>") : std::string_view(t_thread_name));
  put("' (");
  put_number(thread_id());
  put(") stopped at ");
  put(where.file);
  put(":");
  put_number(where.line);
  put(":");
  put_number(where.column);
  put(":\n");
  put(message);
  put("\n");
#ifdef _WIN32
  // The compiler offers no __fastfail intrinsic here; this is its body.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  // Not reached on Windows; a host that returns from the trap still ends here.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(0xC0000409u));
#endif
  std::abort();
}

void set_thread_name(std::string_view name) {
  t_thread_name.assign(name);
#ifdef _WIN32
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  set(GetCurrentThread(), widen(name).c_str());
#else
  // The main thread's system name is the process's own; it stays. The system
  // keeps at most 15 bytes of a thread's name.
  if (gettid() != getpid()) pthread_setname_np(pthread_self(), t_thread_name.substr(0, 15).c_str());
#endif
}

std::string_view current_thread_name() { return t_thread_name; }

void stop_on_uncaught_exceptions() {
  std::set_terminate([] {
    std::exception_ptr current = std::current_exception();
    if (!current) fatal_stop("terminate called without an active exception");
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      fatal_stop(std::string("uncaught exception: ") + e.what());
    } catch (...) {
      fatal_stop("uncaught exception of an unknown type");
    }
  });
}

}  // namespace skelvane::config
