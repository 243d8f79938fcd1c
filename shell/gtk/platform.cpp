#include "shell/gtk/platform.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "config/fatal.h"
#include "platform/common/environment.h"
#include "platform/common/standard_error.h"
#include "platform/common/system_error.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/icon_loader.h"
#include "shell/links/system.h"
#include "shell/linux/url_scheme.h"

namespace skelvane::shell::gtk {
namespace {

// --- stack overflow -----------------------------------------------------

// Where the calling thread's stack ends: a fault this close below its lowest
// address (or in its guard) is the stack running out.
struct StackEnd {
  uintptr_t low = 0;
  uintptr_t guard = 0;
};
thread_local StackEnd t_stack_end;
constexpr uintptr_t kBelowStack = 1u << 20;  // the system keeps this much unmapped below a stack
constexpr size_t kSignalStack = 64 * 1024;

struct sigaction g_earlier_segv, g_earlier_bus;

bool stack_ran_out(uintptr_t address) {
  const StackEnd& end = t_stack_end;
  if (end.low == 0) return false;
  return address + kBelowStack >= end.low && address < end.low + end.guard + uintptr_t(getpagesize());
}

// On the thread's own signal stack: the stack that ran out cannot hold it.
// Writes and allocates nothing but the report.
void on_fault(int signal, siginfo_t* info, void*) {
  if (stack_ran_out(reinterpret_cast<uintptr_t>(info->si_addr))) {
    char message[96];
    const std::string_view name = config::current_thread_name();
    const std::string_view shown = name.empty() ? std::string_view("<unnamed>") : name.substr(0, 48);
    size_t n = 0;
    for (std::string_view part :
         {std::string_view("thread '"), shown, std::string_view("' has overflowed its stack")}) {
      std::memcpy(message + n, part.data(), part.size());
      n += part.size();
    }
    config::fatal_stop(std::string_view(message, n));
  }
  // Any other fault: the earlier handling, when the fault recurs on return.
  sigaction(signal, signal == SIGSEGV ? &g_earlier_segv : &g_earlier_bus, nullptr);
}

// The calling thread's own signal stack and the end of its stack.
void* watch_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0, guard = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    t_stack_end = StackEnd{reinterpret_cast<uintptr_t>(low), guard};
  }
  void* stack = mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = kSignalStack;
  if (sigaltstack(&alternate, nullptr) != 0) {
    munmap(stack, kSignalStack);
    return nullptr;
  }
  return stack;
}

void unwatch_stack(void* stack) {
  t_stack_end = StackEnd{};
  if (!stack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack, kSignalStack);
}

void install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_earlier_segv);
    sigaction(SIGBUS, &action, &g_earlier_bus);
  });
}

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* data) noexcept {
  auto* start = static_cast<ThreadStart*>(data);
  config::set_thread_name(start->name);
  void* signal_stack = watch_stack();
  start->work();
  unwatch_stack(signal_stack);
  return nullptr;
}

// The operating system's error text: its message and its code.
Result<std::string> read_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{os_error_text(ec)};
  return path.string();
}

// The command line, the program first. An empty one is the executable's
// path alone, or an empty text when that cannot be read either.
std::vector<std::string> command_line(int argc, char** argv, const Result<std::string>& executable) {
  if (argc > 0 && argv) return std::vector<std::string>(argv, argv + argc);
  return {executable ? *executable : std::string()};
}

class GtkPlatform final : public StartPlatform {
 public:
  // The executable is taken here, at start: a file replaced since (an
  // upgrade) is no longer what /proc/self/exe names.
  GtkPlatform(int argc, char** argv)
      : argc_(argc), argv_(argv), executable_(read_executable()), arguments_(command_line(argc, argv, executable_)) {}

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
    return skelvane::environment_variable(name);
  }

  void write_error(std::string_view text) override { write_standard_error(text); }

  InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                      std::function<void(SecondLaunch)> on_second_launch,
                                      MainThreadRunner run_on_main) override {
    return shell::start_single_instance(app_id, this_launch, std::move(on_second_launch), std::move(run_on_main));
  }

  std::shared_ptr<UrlSchemeRegistrar> scheme_registrar(std::string_view app_id) override {
    return std::make_shared<linux_host::XdgSchemeRegistrar>(std::string(app_id), executable_);
  }

  Result<std::unique_ptr<WindowHost>> create_host(const config::BuiltInConfig& config) override {
    if (!gtk_init_check(&argc_, &argv_)) {
      // The usual cause on a machine without a desktop: no display named at all.
      if (!environment_variable("DISPLAY") && !environment_variable("WAYLAND_DISPLAY"))
        return Error{"failed to open the display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
      return Error{"failed to open the display"};
    }
    return std::unique_ptr<WindowHost>(
        std::make_unique<GtkHost>(GtkHostOptions{config.app_id, config.local_data_folder}));
  }

  bridge::PagePlatform page_platform() override { return bridge::PagePlatform::linux_webkit(); }

  Result<void> start_again() override {
    if (!executable_) return executable_.error();
    return shell::start_process(*executable_, std::vector<std::string>(arguments_.begin() + 1, arguments_.end()));
  }

  [[noreturn]] void exit_process(int code) override { std::exit(code); }

 private:
  int argc_;
  char** argv_;
  Result<std::string> executable_;
  std::vector<std::string> arguments_;
  GtkIconLoader icons_;
};

}  // namespace

void prepare_main_thread() {
  config::set_thread_name("main");
  install_fault_handler();
  (void)watch_stack();  // kept for the life of the process
}

std::unique_ptr<StartPlatform> make_platform(int argc, char** argv) {
  return std::make_unique<GtkPlatform>(argc, argv);
}

}  // namespace skelvane::shell::gtk
