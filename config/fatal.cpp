/*
 * Writes a fatal report to standard error in small pieces, built from fixed text, the thread's
 * stored name and number conversions into a stack buffer, then ends the process through the
 * platform's end_process. Thread names are kept per thread, and the terminate handler sends
 * uncaught exceptions through the same stop.
 */
#include "config/fatal.h"

#include <charconv>
#include <exception>
#include <string>

#include "config/fatal_system.h"
#include "platform/common/standard_error.h"

namespace skelvane::config {
namespace {

// One per thread; it stays empty until set_thread_name is called on that thread.
thread_local std::string t_thread_name;

void put(std::string_view text) { write_standard_error(text); }

void put_number(unsigned long long n) {
  // 24 characters hold the 20 decimal digits of any 64-bit value.
  char digits[24];
  // to_chars writes in place without allocating; ptr marks the end of the digits.
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  put(std::string_view(digits, size_t(end - digits)));
}

}  // namespace

void fatal_stop(std::string_view message, SourcePosition where) {
  put("thread '");
  // The report has the form "thread 'N' (id) stopped at file:line:column:", followed by the
  // message on its own line.
  put(t_thread_name.empty() ? std::string_view("<unnamed>") : std::string_view(t_thread_name));
  put("' (");
  put_number(fatal_system::thread_id());
  put(") stopped at ");
  put(where.file);
  put(":");
  put_number(where.line);
  put(":");
  put_number(where.column);
  put(":\n");
  put(message);
  put("\n");
  fatal_system::end_process();
}

void set_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  // The stored copy is passed, so the system name and the reported name come from the same text.
  fatal_system::name_thread(t_thread_name);
}

std::string_view current_thread_name() { return t_thread_name; }

void stop_on_uncaught_exceptions() {
  std::set_terminate([] {
    std::exception_ptr current = std::current_exception();
    // Reached when terminate is called directly, with no exception in flight.
    if (!current) fatal_stop("terminate called without an active exception");
    try {
      // The exception is rethrown so that its type can be tested and, for std::exception, its
      // what() text included in the report.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      fatal_stop(std::string("uncaught exception: ") + e.what());
    } catch (...) {
      fatal_stop("uncaught exception of an unknown type");
    }
  });
}

}  // namespace skelvane::config
