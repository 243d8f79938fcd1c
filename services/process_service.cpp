#include "services/process_service.h"

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "services/process.h"

namespace skelvane::services {

bridge::Service make_process_service(ProcessControl& control) {
  bridge::Service service;
  service.name = "process";
  // Answered where the call is dispatched: request_exit only queues, so the
  // page gets its null before the loop takes the request.
  bridge::OperationTable table;
  table.add("exit", [&control](bridge::PageCall& call) -> Result<bridge::Json> {
    auto code = bridge::read_argument<int32_t>("exit", "code", call.body);
    if (!code) return code.error();
    if (!control.request_exit(*code)) {
      control.exit_cleanup();
      control.exit_process(*code);
    }
    return bridge::Json(nullptr);
  });
  table.add("restart", [&control](bridge::PageCall&) -> Result<bridge::Json> {
    control.set_restart_on_exit();
    if (!control.request_exit(kRestartExitCode)) {
      control.exit_cleanup();
      control.restart_process();
    }
    return bridge::Json(nullptr);
  });
  service.handler = std::move(table).into_handler();
  return service;
}

}  // namespace skelvane::services
