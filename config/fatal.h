// The client's one way to stop at once: for faults that leave nothing sound to
// go on with (a built-in text that does not parse, a broken table, memory run
// out, an exception nobody catches).
#pragma once

#include <cstdint>
#include <string_view>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace skelvane::config {

// Where in the source a call was written. As a defaulted argument, current()
// gives the caller's position. Clang 14 cannot build std::source_location
// against the standard library here, so it fills one from its built-ins,
// which are evaluated at the call site too.
struct SourcePosition {
  const char* file = "";
  std::uint_least32_t line = 0;
  std::uint_least32_t column = 0;

#ifdef __cpp_lib_source_location
  static constexpr SourcePosition current(std::source_location at = std::source_location::current()) noexcept {
    return {at.file_name(), at.line(), at.column()};
  }
#else
  static constexpr SourcePosition current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#endif
};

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
[[noreturn]] void fatal_stop(std::string_view message, SourcePosition where = SourcePosition::current());

// Names the calling thread for fatal-stop reports and for debuggers.
void set_thread_name(std::string_view name);
// The name given to the calling thread; empty when it has none.
std::string_view current_thread_name();

// An exception that no handler takes, on any thread, ends the process by a
// fatal stop naming the exception.
void stop_on_uncaught_exceptions();

}  // namespace skelvane::config
