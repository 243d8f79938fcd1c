// What the client's start-up needs of the operating system and its window
// layer. Each build's host implements it; the start itself is written once
// over it and knows no platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/host.h"
#include "config/app_context.h"
#include "config/icon.h"
#include "platform/common/result.h"
#include "shell/core/window_host.h"
#include "shell/links/link_calls.h"
#include "shell/links/single_instance.h"

namespace skelvane::shell {

class StartPlatform {
 public:
  virtual ~StartPlatform() = default;

  // 16 bytes of the system's random generator; a generator that fails is a
  // fatal stop.
  virtual std::array<uint8_t, 16> random_bytes() = 0;

  // Runs `work` on a new thread named `name` with `stack_size` bytes of stack
  // reserved, and returns once the thread has ended. The error is the
  // system's refusal to make the thread; a failing wait is a fatal stop.
  virtual Result<void> run_on_thread(std::string_view name, size_t stack_size, std::function<void()> work) = 0;

  // The executable's own icon; used on the configuration thread and on the
  // main thread, never at once.
  virtual config::IconLoader& icons() = 0;

  // The process's command line, the program first; the working directory
  // ("" when it cannot be read); the executable's path, taken at start.
  virtual std::vector<std::string> launch_arguments() = 0;
  virtual std::string working_directory() = 0;
  virtual Result<std::string> executable_path() = 0;
  // The variable's value when it is set and valid Unicode.
  virtual std::optional<std::string> environment_variable(std::string_view name) = 0;
  // One text to the standard error stream, when the process has one.
  virtual void write_error(std::string_view text) = 0;

  // The single-instance guard of the platform (see single_instance.h).
  virtual InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                              std::function<void(SecondLaunch)> on_second_launch,
                                              MainThreadRunner run_on_main) = 0;
  // The per-user registration of URL schemes that open this executable.
  virtual std::shared_ptr<UrlSchemeRegistrar> scheme_registrar(std::string_view app_id) = 0;

  // The event loop and the window host, for the configuration; the error is
  // the build error the start reports.
  virtual Result<std::unique_ptr<WindowHost>> create_host(const config::BuiltInConfig& config) = 0;
  // How the page scripts address this platform's web view.
  virtual bridge::PagePlatform page_platform() = 0;

  // Starts the executable taken at start anew with this process's own
  // arguments (the program not included, in the system's own form), not
  // waiting.
  virtual Result<void> start_again() = 0;
  // Ends the process with the code: the runtime's exit clean-up, then the end.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace skelvane::shell
