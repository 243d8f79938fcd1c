#include "services/process_service.h"

#include "bridge/core/args.h"
#include "services/process.h"

namespace skelvane::services {

bridge::Service make_process_service(ProcessControl& control) {
  bridge::Service service;
  service.name = "process";
  // Answered where the call is dispatched: request_exit only queues, so the
  // page gets its null before the loop takes the request.
  service.handler = [&control](bridge::PageCall& call) {
    if (call.cmd == "exit") {
      auto code = bridge::read_argument<int32_t>("exit", "code", call.body);
      if (!code) return call.reject(code.message()), true;
      if (!control.request_exit(*code)) {
        control.exit_cleanup();
        control.exit_process(*code);
      }
      call.resolve(nullptr);
      return true;
    }
    if (call.cmd == "restart") {
      control.set_restart_on_exit();
      if (!control.request_exit(kRestartExitCode)) {
        control.exit_cleanup();
        control.restart_process();
      }
      call.resolve(nullptr);
      return true;
    }
    return false;
  };
  return service;
}

}  // namespace skelvane::services
