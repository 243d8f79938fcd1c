#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "config/fatal_system.h"

namespace skelvane::config::fatal_system {

unsigned long long thread_id() { return static_cast<unsigned long long>(gettid()); }

void end_process() { std::abort(); }

void name_thread(const std::string& name) {
  // The main thread's system name is the process's own; it stays. The system
  // keeps at most 15 bytes of a thread's name.
  if (gettid() != getpid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace skelvane::config::fatal_system
