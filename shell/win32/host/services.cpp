/*
 * Joins the client's services to the application on Windows. The second-launch handler and the
 * start-up scheme registration both work on the shared link state kept in the application's state
 * table, and the registrar maps the link service onto the per-user registry calls.
 * AppProcessControl carries exit and restart, and finish_run is the single end of a normal run,
 * ordering clean-up before a restart or a plain exit.
 */
#include "shell/win32/host/services.h"

#include <windows.h>

#include <cstdio>

#include "shell/win32/links/executable.h"
#include "shell/win32/host/text.h"
#include "shell/win32/links/url_scheme.h"

namespace skelvane::shell::win32 {

void on_second_instance(Application& app, const std::vector<std::string>& arguments) {
  // The link state may be missing from the table or hold a null pointer; either way the arguments
  // are skipped, but the window is still brought forward.
  if (auto* links = app.state().get<SharedLinkState>(); links && *links) (*links)->handle_arguments(arguments);
  // Without a `main` window there is nothing to raise, so the show, unminimise and focus calls are
  // not attempted.
  if (!app.find_webview_window("main")) return;
  (void)app.show_window("main");
  (void)app.unminimize_window("main");
  (void)app.focus_window("main");
}

void register_configured_schemes(const LinkServiceState& state, const SchemeRegistration& register_scheme,
                                 const std::function<void(const std::string&)>& write_line) {
  for (const auto& scheme : state.schemes()) {
    auto done = register_scheme(scheme);
    if (done) continue;
    // The line names the client's own scheme whichever one failed.
    write_line("Could not register skelvane://: " + done.message() + "\n");
    // Stops at the first failure, so later schemes are not tried. Example: with a and b configured
    // and a failing, b is never registered.
    return;
  }
}

void write_standard_error(const std::string& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // A process without a console or redirected stream has no usable handle, and the text is then
  // dropped; a short or failed write is not retried.
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Result<void> RegistrySchemeRegistrar::register_scheme(std::string_view scheme) {
  return register_url_scheme(app_id_, scheme);
}

Result<void> RegistrySchemeRegistrar::unregister_scheme(std::string_view scheme) {
  return unregister_url_scheme(scheme);
}

Result<bool> RegistrySchemeRegistrar::is_registered(std::string_view scheme) { return is_url_scheme_registered(scheme); }

bool AppProcessControl::request_exit(int code) {
  // Once the loop has ended the request is refused and reported as not taken.
  if (app_.loop_ended()) return false;
  app_.request_exit(code);
  return true;
}

void AppProcessControl::exit_cleanup() {
  // Registered clean-ups run before any window is hidden, in the order they were added.
  for (auto& work : cleanups_) work();
  // Checked once: on the main thread the host applies the hide at once, while from another thread
  // it goes through the application's window operation.
  const bool direct = app_.host().is_main_thread();
  for (const auto& window : app_.windows()) {
    if (direct) {
      (void)app_.host().apply(window.window_label, WindowOp::of(WindowOpKind::Hide));
    } else {
      (void)app_.window_op(window.window_label, WindowOp::of(WindowOpKind::Hide));
    }
  }
}

void AppProcessControl::exit_process(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

void AppProcessControl::restart_process() {
  if (executable_) (void)start_process_wide(*executable_, arguments_);
  exit_process(0);
}

void finish_run(AppProcessControl& control, int code) {
  control.exit_cleanup();
  // restart_process never returns, so exit_process runs only when no restart was asked for.
  if (control.restart_requested()) control.restart_process();
  control.exit_process(code);
}

}  // namespace skelvane::shell::win32
