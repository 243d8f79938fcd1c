#include "shell/gtk/platform.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/fatal.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/icon_loader.h"
#include "shell/links/system.h"
#include "shell/linux/url_scheme.h"

namespace skelvane::shell::gtk {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* data) noexcept {
  auto* start = static_cast<ThreadStart*>(data);
  config::set_thread_name(start->name);
  start->work();
  return nullptr;
}

Result<std::string> read_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.message()};
  return path.string();
}

class GtkPlatform final : public HostPlatform {
 public:
  // The executable is taken here, at start: a file replaced since (an
  // upgrade) is no longer what /proc/self/exe names.
  GtkPlatform(int argc, char** argv)
      : argc_(argc), argv_(argv), arguments_(argv, argv + argc), executable_(read_executable()) {}

  std::array<uint8_t, 16> random_bytes() override {
    std::array<uint8_t, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
      ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        config::fatal_stop(std::string("the system's random number generator failed: ") + std::strerror(errno));
      }
      filled += size_t(n);
    }
    return bytes;
  }

  Result<void> run_on_thread(std::string_view name, size_t stack_size, std::function<void()> work) override {
    ThreadStart start{std::string(name), std::move(work)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Error{std::strerror(rc)};
    rc = pthread_join(thread, nullptr);
    if (rc != 0) config::fatal_stop(std::string("failed to join on thread: ") + std::strerror(rc));
    return {};
  }

  config::IconLoader& icons() override { return icons_; }

  std::vector<std::string> launch_arguments() override { return arguments_; }

  std::string working_directory() override {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : dir.string();
  }

  Result<std::string> executable_path() override { return executable_; }

  std::optional<std::string> environment_variable(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
  }

  void write_error(std::string_view text) override { (void)!std::fwrite(text.data(), 1, text.size(), stderr); }

  InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                      std::function<void(SecondLaunch)> on_second_launch,
                                      MainThreadRunner run_on_main) override {
    return shell::start_single_instance(app_id, this_launch, std::move(on_second_launch), std::move(run_on_main));
  }

  std::shared_ptr<UrlSchemeRegistrar> scheme_registrar(std::string_view app_id) override {
    auto executable = executable_path();
    return std::make_shared<linux_host::XdgSchemeRegistrar>(std::string(app_id),
                                                            executable ? *executable : arguments_.front());
  }

  Result<std::unique_ptr<PlatformHost>> create_host(const config::BuiltInConfig& config) override {
    if (!gtk_init_check(&argc_, &argv_)) return Error{"failed to open the display"};
    return std::unique_ptr<PlatformHost>(
        std::make_unique<GtkHost>(GtkHostOptions{config.appId, config.localDataFolder}));
  }

  bridge::PagePlatform page_platform() override { return bridge::PagePlatform::linux_webkit(); }

  Result<void> start_again() override {
    if (!executable_) return executable_.error();
    if (arguments_.empty()) return shell::start_process(*executable_, {});
    return shell::start_process(*executable_, std::vector<std::string>(arguments_.begin() + 1, arguments_.end()));
  }

  [[noreturn]] void exit_process(int code) override { std::exit(code); }

 private:
  int argc_;
  char** argv_;
  std::vector<std::string> arguments_;
  Result<std::string> executable_;
  GtkIconLoader icons_;
};

}  // namespace

std::unique_ptr<HostPlatform> make_platform(int argc, char** argv) {
  return std::make_unique<GtkPlatform>(argc, argv);
}

}  // namespace skelvane::shell::gtk
