#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "config/fatal_system.h"

namespace skelvane::config::fatal_system {

void write_error(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

unsigned long long thread_id() { return static_cast<unsigned long long>(gettid()); }

void end_process() { std::abort(); }

void name_thread(const std::string& name) {
  // The main thread's system name is the process's own; it stays. The system
  // keeps at most 15 bytes of a thread's name.
  if (gettid() != getpid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace skelvane::config::fatal_system
