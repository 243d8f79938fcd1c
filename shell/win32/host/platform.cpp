/*
 * Supplies the Windows implementation of the start platform that the shared start code drives.
 * make_platform wraps an optional web view engine in Win32Platform, whose overrides forward to the
 * system helpers for random bytes, threads, paths, the command line, the registry scheme registrar
 * and the single instance. create_host is where the window side comes together: it first exports a
 * fixed runtime folder when the configuration names one, then builds the event loop and the
 * Win32Host around the engine pointer. The icon loader is a member, so the reference icons()
 * returns lives as long as the platform.
 */
#include "shell/win32/host/platform.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "config/fatal.h"
#include "platform/common/environment.h"
#include "platform/common/standard_error.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/paths.h"
#include "shell/win32/host/startup.h"
#include "platform/common/windows_text.h"
#include "shell/win32/links/executable.h"
#include "shell/win32/links/url_scheme.h"

namespace skelvane::shell::win32 {
namespace {

// The executable's icon group, for the configuration's default window icon
// and the windows' own icons.
class ExecutableIconLoader final : public config::IconLoader {
 public:
  // The system's large-icon width and height, read on each call rather than cached.
  config::IconSize system_icon_size() override {
    return config::IconSize{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  }
  // The icon's error passes through unchanged; on success the pixel buffer is moved, not copied,
  // into the window icon image.
  Result<config::WindowIconImage> load(int width, int height) override {
    auto image = load_executable_icon(width, height);
    if (!image) return image.error();
    return config::WindowIconImage{image->width, image->height, std::move(image->rgba)};
  }
};

// A fixed runtime ships beside the executable: its folder goes to the web
// view loader before the event loop looks for a runtime.
void name_fixed_runtime_folder(const std::string& configured) {
  // Without the executable's path, or a folder above it, nothing is set and the function returns
  // quietly.
  auto executable = current_executable_path();
  if (!executable) return;
  const std::filesystem::path program(*executable);
  if (!program.has_parent_path()) return;
  // A relative configured path is taken from the executable's folder, while an absolute one
  // replaces it, as std::filesystem's operator/ does. Example: C:\App\app.exe with `runtime` gives
  // C:\App\runtime.
  const std::wstring folder = (program.parent_path() / std::filesystem::path(widen(configured))).wstring();
  // A failure here is a fatal stop whose message carries the folder and the system's error text.
  if (!SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str()))
    config::fatal_stop("failed to set WEBVIEW2_BROWSER_EXECUTABLE_FOLDER to `" + narrow(folder) +
                       "`: " + last_os_error_text());
}

class Win32Platform final : public StartPlatform {
 public:
  explicit Win32Platform(WebViewEngine* engine) : engine_(engine) {}

  std::array<uint8_t, 16> random_bytes() override { return system_random_16(); }

  // Blocks the caller until the work ends: the thread is joined right after it starts, so it
  // serves only to run the work on a stack of the given size.
  Result<void> run_on_thread(std::string_view name, size_t stack_size, std::function<void()> work) override {
    auto thread = spawn_thread_with_stack(std::string(name), stack_size, std::move(work));
    if (!thread) return thread.error();
    join_thread(*thread);
    return {};
  }

  config::IconLoader& icons() override { return icons_; }

  std::vector<std::string> launch_arguments() override {
    std::vector<std::string> out;
    for (const auto& argument : read_command_line()) out.push_back(narrow(argument));
    return out;
  }

  std::string working_directory() override {
    // The first call, with no buffer, returns the length needed including the terminating null;
    // the second returns the count written without it. Example: C:\work gives 8, then 7, and the
    // string is cut to 7. A result at or above the buffer size means the folder grew between the
    // calls, and an empty text is returned.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0 || n >= dir.size()) return {};
    dir.resize(n);
    return narrow(dir);
  }

  Result<std::string> executable_path() override {
    auto path = current_executable_path();
    if (!path) return path.error();
    return narrow(*path);
  }

  std::optional<std::string> environment_variable(std::string_view name) override {
    return skelvane::environment_variable(name);
  }

  void write_error(std::string_view text) override { write_standard_error(text); }

  InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                      std::function<void(SecondLaunch)> on_second_launch, MainThreadRunner) override {
    // The instance window's procedure runs on the main thread already.
    return shell::start_single_instance(app_id, this_launch, std::move(on_second_launch), nullptr);
  }

  std::shared_ptr<UrlSchemeRegistrar> scheme_registrar(std::string_view app_id) override {
    return std::make_shared<RegistrySchemeRegistrar>(std::string(app_id));
  }

  Result<std::unique_ptr<WindowHost>> create_host(const config::BuiltInConfig& config) override {
    HostSettings settings;
    settings.app_id = widen(config.app_id);
    settings.engine = engine_;
    // Done before the event loop and the host exist, so the variable is already in place for
    // anything they load.
    if (config.web_view_install.names_fixed_runtime())
      name_fixed_runtime_folder(config.web_view_install.fixed_runtime_path);
    auto host = std::make_unique<Win32Host>(create_event_loop(EventLoopAttributes{}), settings);
    // Raw input is enabled on the loop's own window right after the host is built, before the host
    // is handed back.
    enable_raw_input(host->loop().window(), DeviceEventFilter::Unfocused);
    return std::unique_ptr<WindowHost>(std::move(host));
  }

  bridge::PagePlatform page_platform() override { return bridge::PagePlatform::windows(); }

  Result<void> start_again() override {
    auto executable = current_executable_path();
    if (!executable) return executable.error();
    // The arguments as the system gave them, so an unpaired surrogate survives.
    const std::vector<std::wstring> line = read_command_line();
    // The first element, the program, is dropped and the rest passed on; an empty command line
    // passes no arguments instead of stepping past its end.
    return start_process_wide(*executable,
                              std::vector<std::wstring>(line.begin() + (line.empty() ? 0 : 1), line.end()));
  }

  [[noreturn]] void exit_process(int code) override {
    // Flushes every C stream first, since ExitProcess ends the process without the C runtime's
    // usual exit path.
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
  }

 private:
  // Not owned by the platform; it is copied into each host's settings, so it must outlive them.
  WebViewEngine* engine_;
  ExecutableIconLoader icons_;
};

}  // namespace

std::unique_ptr<StartPlatform> make_platform(WebViewEngine* engine) { return std::make_unique<Win32Platform>(engine); }

}  // namespace skelvane::shell::win32
