// The client's start, written once over the platform interface: the key, the
// configuration thread, the shell with the client's services, the ready step,
// the start-up hook, the second-launch handler, and the end of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "services/process_service.h"
#include "shell/core/app.h"
#include "shell/core/start_platform.h"
#include "shell/links/link_calls.h"
#include "shell/links/link_service.h"
#include "update/installer.h"
#include "update/updater.h"

namespace skelvane::bridge {
class ResourceTables;
class ServiceStore;
struct Service;
}  // namespace skelvane::bridge

namespace skelvane::client {

inline constexpr std::string_view kContextThreadName = "app-context";
inline constexpr size_t kContextThreadStack = 8u * 1024u * 1024u;

using SharedLinkState = std::shared_ptr<shell::LinkServiceState>;
using SharedRegistrar = std::shared_ptr<shell::UrlSchemeRegistrar>;
// What the start-up hook, the second-launch handler and the updater share
// with the link service. The registrar is made before any service; the state
// once the link service starts (null until then). Main thread only.
struct ClientLinks {
  SharedRegistrar registrar;
  SharedLinkState state;
};

// 16 bytes of the system's generator as 20 Z85 characters.
std::string draw_page_call_key(shell::StartPlatform& platform);

// build_app_context on its own thread with an 8 MiB stack; a thread the
// system refuses is a fatal stop.
config::AppContext build_context_on_thread(shell::StartPlatform& platform);

// Registers each configured scheme in order; the first failure writes
// "Could not register skelvane://: <error>\n" and ends the registration.
void register_schemes(const shell::LinkServiceState& links, shell::UrlSchemeRegistrar& registrar,
                      const std::function<void(std::string_view)>& write_error);

// The start-up hook, once the configured windows exist: the configured
// schemes, the executable's icon on `main`, then the development URL when the
// variable holds an http or https URL. Never fails.
void on_startup(shell::Application& app, shell::StartPlatform& platform, const ClientLinks& links);

// The second-launch handler, on the main thread: the arguments to the link
// service, then `main` shown, unminimised and focused, each error dropped.
void on_second_instance(shell::Application& app, const ClientLinks& links, const shell::SecondLaunch& launch);

// Exit and restart over the application and the platform.
class ClientProcess final : public services::ProcessControl {
 public:
  ClientProcess(shell::Application& app, shell::StartPlatform& platform) : app_(app), platform_(platform) {}
  // The bridge's records, emptied by the clean-up once the bridge exists.
  void set_resources(bridge::ResourceTables* tables) { tables_ = tables; }

  bool request_exit(int code) override;
  void set_restart_on_exit() override { restart_ = true; }
  bool restart_requested() const { return restart_; }
  // Empties the records and hides every window: at once on the main thread
  // (also once the loop has ended), queued from another thread.
  void exit_cleanup() override;
  [[noreturn]] void exit_process(int code) override {
    platform_.exit_process(code);
    std::abort();  // not reached: GCC does not carry [[noreturn]] through a virtual call
  }
  // Starts the executable anew with the launch's arguments, then ends with 0;
  // a failed start still ends with 0.
  [[noreturn]] void restart_process() override;
  // The end of a run, once the loop and its exit hooks are done: the
  // clean-up, then the restart when one was asked for, else the end with the
  // loop's code.
  // An installer being started meanwhile is waited for first, at most
  // `kInstallerStartWait`: ending the process would cut its start off.
  [[noreturn]] void finish(int code);
  // The update calls' installer starts, which the end waits for.
  update::InstallerStarts& installer_starts() { return installer_starts_; }

  // Past this, the end goes on without the installer (one held by the
  // system's elevation prompt waits as long as the user does).
  static constexpr std::chrono::seconds kInstallerStartWait{60};

 private:
  shell::Application& app_;
  shell::StartPlatform& platform_;
  bridge::ResourceTables* tables_ = nullptr;
  std::atomic<bool> restart_{false};
  update::InstallerStarts installer_starts_;
};

// Built-in values that a test build of the client puts in place, and what a
// test may look at once the services are in the store. The client passes none.
struct StartVariant {
  std::function<void(config::AppContext&)> context;
  std::function<void(update::UpdaterContext&)> updater;
  // Each of the client's services before it goes into the store.
  std::function<void(bridge::Service&)> client_service;
  // Once every service is in the store, before any of them starts.
  std::function<void(const bridge::ServiceStore&)> services_ready;
  // The link service's state, once that service has made it.
  std::function<void(const SharedLinkState&)> links_ready;
};

// Never returns: the process ends with the loop's code, by a restart, by a
// hand-over to the running instance or by a fatal stop.
[[noreturn]] void start_app(shell::StartPlatform& platform, const StartVariant& variant = {});

}  // namespace skelvane::client
