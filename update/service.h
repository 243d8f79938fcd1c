// The "updater" service: its four page calls as thin adapters over the update
// operations. Every call runs as a task on the asynchronous runtime and
// answers once (an install that succeeds ends the process instead). The
// tasks run on the service's own workers, never on shared_async_runtime.
#pragma once

#include <functional>

#include "bridge/core/channel.h"
#include "bridge/core/runtime.h"
#include "bridge/core/services.h"
#include "bridge/core/resource_table.h"
#include "update/updater.h"

namespace skelvane::update {

struct UpdaterServiceDeps {
  bridge::BridgeHost* host = nullptr;
  bridge::ChannelDataQueue* channel_queue = nullptr;
  // The calling web view's resource table, owned by the shell.
  std::function<bridge::ResourceTable&(const bridge::WebViewInfo&)> resources;
  // The shell's clean-up before an installer starts.
  std::function<void()> exit_cleanup;
  UpdaterConfig config;
  UpdaterContext context;
  bridge::TaskRuntime* runtime = nullptr;       // none: update_runtime()
  std::function<void(int)> exit_process;        // none: the process ends
  InstallerStarts* installer_starts = nullptr;  // what the end of the process waits for
};

bridge::Service make_updater_service(UpdaterServiceDeps deps);

}  // namespace skelvane::update
