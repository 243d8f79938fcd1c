// The client's services as the Windows start joins them to the application:
// the second-launch handler, the scheme registration of the start-up hook,
// the registry as the link service's registrar and the process control.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/process_service.h"
#include "shell/core/app.h"
#include "shell/links/link_calls.h"
#include "shell/links/link_service.h"

namespace skelvane::shell::win32 {

// The link service's state as the application's state table holds it.
using SharedLinkState = std::shared_ptr<LinkServiceState>;

// The client's second-launch handler, on the main thread: the arguments (the
// program first) to the link service, then `main` shown, unminimised and
// focused, each error dropped. The working directory is not used.
void on_second_instance(Application& app, const std::vector<std::string>& arguments);

// Registers every configured scheme in order; at the first failure writes
// "Could not register skelvane://: <error>\n" through `write_line` and stops.
using SchemeRegistration = std::function<Result<void>(std::string_view scheme)>;
void register_configured_schemes(const LinkServiceState& state, const SchemeRegistration& register_scheme,
                                 const std::function<void(const std::string&)>& write_line);

// Writes a text to the standard error stream, when the process has one.
void write_standard_error(const std::string& text);

// The per-user registry keys of shell/win32/links/url_scheme.h.
class RegistrySchemeRegistrar final : public UrlSchemeRegistrar {
 public:
  explicit RegistrySchemeRegistrar(std::string app_id) : app_id_(std::move(app_id)) {}
  Result<void> register_scheme(std::string_view scheme) override;
  Result<void> unregister_scheme(std::string_view scheme) override;
  Result<bool> is_registered(std::string_view scheme) override;

 private:
  std::string app_id_;
};

// Exit and restart over the application. The launch arguments exclude the
// program and stay the system's UTF-16 texts, so a restart passes exactly
// what this process was given; the executable path is the one taken at start.
class AppProcessControl final : public services::ProcessControl {
 public:
  AppProcessControl(Application& app, Result<std::wstring> executable, std::vector<std::wstring> arguments)
      : app_(app), executable_(std::move(executable)), arguments_(std::move(arguments)) {}

  // Extra clean-up work (the page resource tables), run by exit_cleanup.
  void add_cleanup(std::function<void()> work) { cleanups_.push_back(std::move(work)); }

  bool request_exit(int code) override;
  void set_restart_on_exit() override { restart_ = true; }
  bool restart_requested() const { return restart_; }
  // Hides every window: at once on the main thread (also once the loop has
  // ended), queued from another thread.
  void exit_cleanup() override;
  [[noreturn]] void exit_process(int code) override;
  // Starts the executable anew with the launch arguments, then ends with 0;
  // a missing path or a failed start still ends with 0.
  [[noreturn]] void restart_process() override;

 private:
  Application& app_;
  Result<std::wstring> executable_;
  std::vector<std::wstring> arguments_;
  std::atomic<bool> restart_{false};
  std::vector<std::function<void()>> cleanups_;
};

// The end of a run, once the loop and its exit hooks are done: the clean-up,
// then the restart when one was asked for, else the end with the loop's code.
[[noreturn]] void finish_run(AppProcessControl& control, int code);

}  // namespace skelvane::shell::win32
