// The Linux build's platform for the client's start: the system's random
// source, POSIX threads, the embedded icon, the desktop-entry scheme
// registration, the per-user single-instance socket, GTK and process control.
#pragma once

#include <memory>

#include "shell/core/start_platform.h"

namespace skelvane::shell::gtk {

// Names the main thread and gives it, and every thread started for the
// client's start, a signal stack of its own, on which a stack that runs out
// ends the process with a fatal-stop report naming the thread.
void prepare_main_thread();

// argc and argv as main() got them; GTK takes its own options from them when
// the host is made.
std::unique_ptr<StartPlatform> make_platform(int argc, char** argv);

}  // namespace skelvane::shell::gtk
