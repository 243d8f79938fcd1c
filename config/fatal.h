// The client's one way to stop at once: for faults that leave nothing sound to
// go on with (a built-in text that does not parse, a broken table).
#pragma once

#include <string_view>

namespace skelvane::config {

// Writes `message` and a line break to the standard error stream, then ends
// the process immediately: no destructors, no exit handlers, no flushing of
// other streams.
//
// Windows: a fail-fast (int 0x29, FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), so the
// process ends with status 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN) and no
// handler of the process runs.
// Linux: std::abort(), so the process ends by SIGABRT (a shell reports 134);
// the client never exits with that on its own.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace skelvane::config
