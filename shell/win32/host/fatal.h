// Fatal stops of the Windows host: a report naming the thread and the source
// position, then the message, then the fail-fast end (0xC0000409).
#pragma once

#include <source_location>
#include <string_view>

namespace skelvane::shell::win32 {

// Names the calling thread for reports and debuggers.
void set_thread_name(const wchar_t* name);

[[noreturn]] void fatal_stop_here(std::string_view message,
                                  std::source_location where = std::source_location::current());

}  // namespace skelvane::shell::win32
