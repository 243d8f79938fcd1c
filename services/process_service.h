// The process service ("process"): exit with a code, or restart.
#pragma once

#include "bridge/core/services.h"

namespace skelvane::services {

// What the service needs of the shell.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Queues the end of the loop with the code; false once the loop has ended.
  virtual bool request_exit(int code) = 0;
  virtual void set_restart_on_exit() = 0;
  virtual void exit_cleanup() = 0;
  [[noreturn]] virtual void exit_process(int code) = 0;
  [[noreturn]] virtual void restart_process() = 0;
};

bridge::Service make_process_service(ProcessControl& control);

}  // namespace skelvane::services
