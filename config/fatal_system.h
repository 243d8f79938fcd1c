// What the fatal stop needs of the system, one file per platform
// (fatal_posix.cpp, fatal_windows.cpp). None of these allocates.
#pragma once

#include <string>
#include <string_view>

namespace skelvane::config::fatal_system {

unsigned long long thread_id();
// Ends the process at once with the fail-fast status, running no handler.
[[noreturn]] void end_process();
// The name the system shows for the calling thread.
void name_thread(const std::string& name);

}  // namespace skelvane::config::fatal_system
