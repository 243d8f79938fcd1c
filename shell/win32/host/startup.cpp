#include "shell/win32/host/startup.h"

#include <bcrypt.h>

#include <memory>

#include "shell/win32/host/fatal.h"
#include "shell/win32/host/text.h"

namespace skelvane::shell::win32 {

namespace {

struct ThreadStart {
  std::wstring name;
  std::function<void()> work;
};

DWORD WINAPI thread_main(void* param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  set_thread_name(start->name.c_str());
  start->work();
  return 0;
}

}  // namespace

std::array<uint8_t, 16> system_random_16() {
  std::array<uint8_t, 16> bytes{};
  using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
  static const Prng prng = [] {
    HMODULE m = LoadLibraryW(L"bcryptprimitives.dll");
    return m ? reinterpret_cast<Prng>(reinterpret_cast<void*>(GetProcAddress(m, "ProcessPrng"))) : nullptr;
  }();
  // ProcessPrng is documented never to fail; its result is not looked at.
  if (prng) {
    prng(bytes.data(), bytes.size());
    return bytes;
  }
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    fatal_stop_here("the system's random number generator failed");
  }
  return bytes;
}

void prepare_main_thread() {
  ULONG guarantee = 0x5000;
  SetThreadStackGuarantee(&guarantee);
  set_thread_name(L"main");
}

Result<HANDLE> spawn_thread_with_stack(const wchar_t* name, size_t stack_size, std::function<void()> work) {
  auto* start = new ThreadStart{name, std::move(work)};
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    std::string error = last_error_text();
    delete start;
    return Error{std::move(error)};
  }
  return thread;
}

void join_thread(HANDLE thread) {
  if (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED) fatal_stop_here("failed to join on thread: " + last_error_text());
  CloseHandle(thread);
}

}  // namespace skelvane::shell::win32
