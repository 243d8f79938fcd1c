// Process exit and restart: the pieces that do not need a window system.
#pragma once

namespace skelvane::services {

// The exit code a restart request carries; never the process's own exit code.
inline constexpr int kRestartExitCode = 2147483647;

}  // namespace skelvane::services
