/*
 * Gives the start its operating-system pieces. spawn_thread_with_stack hands a heap-allocated
 * ThreadStart to CreateThread; thread_main takes ownership, names the thread and runs the work,
 * and join_thread waits and closes the handle. prepare_main_thread installs the stack-overflow
 * report that reads those thread names. system_random_16 fills bytes from ProcessPrng when that
 * export can be found, else from BCryptGenRandom.
 */
#include "shell/win32/host/startup.h"

#include <bcrypt.h>

#include <memory>

#include "config/fatal.h"
#include "platform/common/windows_text.h"

namespace skelvane::shell::win32 {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

// No exception leaves a thread: one that nothing catches is a fatal stop.
DWORD WINAPI thread_main(void* param) noexcept {
  // Takes ownership of the block made by spawn_thread_with_stack, so it is freed when the work
  // returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  config::set_thread_name(start->name);
  // An exception out of the work reaches the noexcept boundary and ends the process through
  // std::terminate.
  start->work();
  return 0;
}

// Names the thread whose stack ran out; the system then ends the process.
LONG CALLBACK report_stack_overflow(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    const std::string_view name = config::current_thread_name();
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      for (std::string_view part : {std::string_view("\nthread '"), name.empty() ? std::string_view("<unnamed>") : name,
                                    std::string_view("' has overflowed its stack\n")})
        WriteFile(err, part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
    }
  }
  // Always continues the search, so the report only adds a message and the overflow is still
  // handled as the system would.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::array<uint8_t, 16> system_random_16() {
  std::array<uint8_t, 16> bytes{};
  using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
  // Looked up once, on the first call, under thread-safe static initialisation; the library stays
  // loaded.
  static const Prng prng = [] {
    HMODULE m = LoadLibraryW(L"bcryptprimitives.dll");
    return m ? reinterpret_cast<Prng>(reinterpret_cast<void*>(GetProcAddress(m, "ProcessPrng"))) : nullptr;
  }();
  // ProcessPrng is documented never to fail; its result is not looked at.
  if (prng) {
    prng(bytes.data(), bytes.size());
    return bytes;
  }
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    config::fatal_stop("the system's random number generator failed");
  }
  return bytes;
}

void prepare_main_thread() {
  AddVectoredExceptionHandler(0, report_stack_overflow);
  // Asks the system to keep 0x5000 bytes, 20 KiB, usable after an overflow so the report can still
  // run.
  ULONG guarantee = 0x5000;
  SetThreadStackGuarantee(&guarantee);
  config::set_thread_name("main");
}

Result<HANDLE> spawn_thread_with_stack(std::string name, size_t stack_size, std::function<void()> work) {
  auto* start = new ThreadStart{std::move(name), std::move(work)};
  // STACK_SIZE_PARAM_IS_A_RESERVATION makes stack_size the reserved size rather than the committed
  // one.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    // The error text is read before the delete, so nothing overwrites the last error first; the
    // failed start block is freed here because no thread will take it.
    std::string error = last_os_error_text();
    delete start;
    return Error{std::move(error)};
  }
  return thread;
}

void join_thread(HANDLE thread) {
  if (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED)
    config::fatal_stop("failed to join on thread: " + last_os_error_text());
  CloseHandle(thread);
}

}  // namespace skelvane::shell::win32
