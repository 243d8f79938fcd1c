// Operating-system pieces of the start: random bytes, the large-stack
// configuration thread and the main thread's preparation.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/common/result.h"

namespace skelvane::shell::win32 {

// 16 bytes from the system's generator (ProcessPrng, else BCryptGenRandom).
std::array<uint8_t, 16> system_random_16();

// Installs the stack-overflow report, keeps stack for it and names the
// thread "main".
void prepare_main_thread();

// A thread named `name` (UTF-8) with `stack_size` bytes reserved (not
// committed) running `work`.
Result<HANDLE> spawn_thread_with_stack(std::string name, size_t stack_size, std::function<void()> work);
// Waits without a limit and closes the handle; a failing wait is a fatal stop.
void join_thread(HANDLE thread);

}  // namespace skelvane::shell::win32
