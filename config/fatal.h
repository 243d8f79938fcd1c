// The client's one way to stop at once: for faults that leave nothing sound to
// go on with (a built-in text that does not parse, a broken table, memory run
// out, an exception nobody catches).
#pragma once

#include <source_location>
#include <string_view>

namespace skelvane::config {

// Writes one report to the standard error stream: the thread's name and
// system identifier with the source position of the stop, then the message on
// a line of its own. Then ends the process immediately: no destructors, no
// exit handlers, no flushing of other streams. Writing the report allocates
// nothing, so it also serves when memory has run out.
//
// Windows: the fail-fast with FAST_FAIL_FATAL_APP_EXIT (7), so the process
// ends with status 0xC0000409 and no handler of the process runs.
// Linux: std::abort(), so the process ends by SIGABRT (a shell reports 134);
// the client never exits with that on its own.
[[noreturn]] void fatal_stop(std::string_view message, std::source_location where = std::source_location::current());

// Names the calling thread for fatal-stop reports and for debuggers.
void set_thread_name(std::string_view name);
// The name given to the calling thread; empty when it has none.
std::string_view current_thread_name();

// An exception that no handler takes, on any thread, ends the process by a
// fatal stop naming the exception.
void stop_on_uncaught_exceptions();

}  // namespace skelvane::config
