// The client's start against a recording platform: the order of its steps,
// of the services in the store and of the scripts every page receives; the
// second launch that ends before any window; the start-up hook's rules. Then
// the fatal stops on the build's real platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/scripts.h"
#include "bridge/core/services.h"
#include "bridge/core/wire_names.h"
#include "config/app_context.h"
#include "config/fatal.h"
#include "platform/codec/z85.h"
#include "shell/core/tests/fake_host.h"
#include "skelvane/settings.h"
#include "src/app/start.h"
#include "testing/support/page_scripts.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/win32/host/platform.h"
#include "shell/win32/links/executable.h"
#else
#include "shell/gtk/platform.h"
#endif

namespace skelvane::client {
namespace {

using shell::InstanceRole;

// What ends the recorded process: the platform's exit.
struct Exited {
  // The code given to exit_process, thrown so that a test can unwind out of the never-returning
  // start and read it.
  int code;
};

// Handed out as the platform's random bytes, so the page key is a known value: its Z85 form is
// searched for in the page scripts.
constexpr std::array<uint8_t, 16> kBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Steps come from more than one thread (the configuration thread loads the default icon, the
// installer test adds from its own thread), so every access takes the lock.
class StepLog {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // A copy made under the lock, so the caller can iterate while other threads keep adding.
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // Polled by the installer thread, which waits for "exit 0" to appear.
  bool contains(const std::string& step) const {
    std::lock_guard lock(mutex_);
    return std::find(steps_.begin(), steps_.end(), step) != steps_.end();
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The loop ends as soon as the ready step is done; window operations are logged.
class RecordingHost final : public shell::fakes::FakeHost {
 public:
  // links_ refers to the platform's own field, so it sees the state that links_ready stores later;
  // it is still null when the host is made.
  RecordingHost(StepLog& log, std::vector<shell::PageScript>& scripts, const SharedLinkState& links)
      : log_(log), scripts_(scripts), links_(links) {}
  // The ready step and then the test's in_loop hook run once, with no events in between; 0 is
  // always the loop's code.
  int run_loop(std::function<void()> on_ready) override {
    on_ready();
    if (in_loop) in_loop();
    return 0;
  }
  Result<void> create_window(const shell::WindowDescription& d) override {
    log_.add("window " + d.label + " " + d.url);
    // Overwritten by each window, so after the start it holds only the last window's init scripts.
    scripts_ = d.init_scripts;
    return FakeHost::create_window(d);
  }
  Result<void> apply(std::string_view label, const shell::WindowOp& op) override {
    switch (op.kind) {
      case shell::WindowOpKind::SetIcon:
        log_.add("icon on " + std::string(label) + " " + std::to_string(op.icon.width));
        break;
      case shell::WindowOpKind::Navigate: log_.add("navigate " + std::string(label) + " " + op.text); break;
      case shell::WindowOpKind::Hide: log_.add("hide " + std::string(label)); break;
      case shell::WindowOpKind::Show:
        // What the link service holds when the window comes to the front.
        if (links_) log_.add("current link " + links_->current_reply().dump());
        log_.add("show " + std::string(label));
        break;
      case shell::WindowOpKind::Unminimize: log_.add("unminimize " + std::string(label)); break;
      case shell::WindowOpKind::Focus: log_.add("focus " + std::string(label)); break;
      default: log_.add("op " + std::string(label));
    }
    return FakeHost::apply(label, op);
  }
  std::function<void()> in_loop;  // once the windows exist, before the loop ends

 private:
  StepLog& log_;
  std::vector<shell::PageScript>& scripts_;  // of the last window made
  const SharedLinkState& links_;             // the link service's, once it is made
};

// A system icon size of 32 is why "load icon 32" appears during the context build; each load
// returns zeroed RGBA of width*height*4 bytes, e.g. 256*256*4 = 262144.
class RecordingIcons final : public config::IconLoader {
 public:
  explicit RecordingIcons(StepLog& log) : log_(log) {}
  config::IconSize system_icon_size() override { return {32, 32}; }
  Result<config::WindowIconImage> load(int width, int height) override {
    log_.add("load icon " + std::to_string(width));
    return config::WindowIconImage{uint32_t(width), uint32_t(height),
                                   std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
  }

 private:
  StepLog& log_;
};

// Logs each attempt before answering it, so a failed scheme still shows as "register <scheme>";
// only the scheme equal to failing_ fails, with "disk full".
class RecordingRegistrar final : public shell::UrlSchemeRegistrar {
 public:
  RecordingRegistrar(StepLog& log, std::string failing) : log_(log), failing_(std::move(failing)) {}
  Result<void> register_scheme(std::string_view scheme) override {
    log_.add("register " + std::string(scheme));
    if (scheme == failing_) return Error{"disk full"};
    return {};
  }
  Result<void> unregister_scheme(std::string_view) override { return {}; }
  Result<bool> is_registered(std::string_view) override { return false; }

 private:
  StepLog& log_;
  std::string failing_;
};

// Its release is logged by the exit hook, which the expected order places after the start-up
// hook's navigation and before finish's "hide main".
class RecordingGuard final : public shell::InstanceGuard {
 public:
  explicit RecordingGuard(StepLog& log) : log_(log) {}
  void release() override { log_.add("release guard"); }

 private:
  StepLog& log_;
};

// Each platform call the start makes is logged or scripted by the public fields below; the
// process's end is a thrown Exited instead of a real exit.
class RecordingPlatform final : public shell::StartPlatform {
 public:
  std::array<uint8_t, 16> random_bytes() override {
    log.add("random");
    return kBytes;
  }
  // A refused thread returns the error before the work runs, leading to the fatal stop; otherwise
  // the work runs on a real thread that is joined, and the size is only logged (8 * 1024 * 1024 =
  // 8388608).
  Result<void> run_on_thread(std::string_view name, size_t stack_size, std::function<void()> work) override {
    log.add("thread " + std::string(name) + " " + std::to_string(stack_size));
    if (refused_thread) return Error{*refused_thread};
    std::thread(std::move(work)).join();
    return {};
  }
  config::IconLoader& icons() override { return icons_; }
  std::vector<std::string> launch_arguments() override { return launch; }
  // A fixed value, so the "single instance" step can be matched exactly.
  std::string working_directory() override { return "/home/player"; }
  Result<std::string> executable_path() override {
    log.add("executable");
    return std::string("/opt/skelvane/skelvane");
  }
  // The same value for any name; nullopt stands for a variable that is not set.
  std::optional<std::string> environment_variable(std::string_view name) override {
    log.add("variable " + std::string(name));
    return live_url;
  }
  // Accumulates, so a test sees every error line the start wrote, in order.
  void write_error(std::string_view text) override { errors += text; }
  // Keeps the second-launch handler for in_loop to call; the main-thread runner is dropped. Only
  // the First role gets a guard, while HandedOver gets none and the start then ends with 0.
  shell::InstanceStart start_single_instance(std::string_view app_id, const shell::SecondLaunch& this_launch,
                                             std::function<void(shell::SecondLaunch)> on_second_launch,
                                             shell::MainThreadRunner) override {
    log.add("single instance " + std::string(app_id) + " " + this_launch.working_directory);
    second_launch = std::move(on_second_launch);
    shell::InstanceStart start;
    start.role = role;
    if (role == InstanceRole::First) start.guard = std::make_unique<RecordingGuard>(log);
    return start;
  }
  // A new registrar on each call, all sharing the log and the failing scheme.
  std::shared_ptr<shell::UrlSchemeRegistrar> scheme_registrar(std::string_view) override {
    return std::make_shared<RecordingRegistrar>(log, failing_scheme);
  }
  // A host error makes the start stop fatally; otherwise in_loop is copied into the host here, so
  // a test must set it before run.
  Result<std::unique_ptr<shell::WindowHost>> create_host(const config::BuiltInConfig&) override {
    log.add("host");
    if (host_error) return Error{*host_error};
    auto made = std::make_unique<RecordingHost>(log, scripts, links);
    made->in_loop = in_loop;
    return std::unique_ptr<shell::WindowHost>(std::move(made));
  }
  bridge::PagePlatform page_platform() override { return bridge::PagePlatform::linux_webkit(); }
  Result<void> start_again() override {
    log.add("start again");
    return {};
  }
  // Throws instead of ending, so the never-returning start_app is left only through this
  // exception.
  [[noreturn]] void exit_process(int code) override {
    log.add("exit " + std::to_string(code));
    throw Exited{code};
  }

  // Runs the start to its end; the code it ended with.
  int run(StartVariant variant = {}) {
    // Replaces any links_ready the caller set, so links is always filled once the link service has
    // made its state.
    variant.links_ready = [this](const SharedLinkState& made) { links = made; };
    try {
      start_app(*this, variant);
    } catch (const Exited& e) {
      return e.code;
    }
  }

  StepLog log;
  // The executable and one link, which the link service takes as the current link at start.
  std::vector<std::string> launch{"/opt/skelvane/skelvane", "skelvane://join/1"};
  std::optional<std::string> live_url;
  // First by default; HandedOver plays a launch that finds a running instance.
  InstanceRole role = InstanceRole::First;
  std::string failing_scheme;
  std::optional<std::string> refused_thread;
  std::optional<std::string> host_error;
  std::string errors;
  // Filled by the host with the last window's init scripts.
  std::vector<shell::PageScript> scripts;
  std::function<void()> in_loop;
  // Set by start_single_instance; empty until the single-instance service starts.
  std::function<void(shell::SecondLaunch)> second_launch;
  SharedLinkState links;

 private:
  // Declared after log, so log is constructed first and the loader's reference to it is valid.
  RecordingIcons icons_{log};
};

// The main window's expected URL, built from the settings' host.
const std::string kLauncher = std::string("https://") + settings::game_host + "/launcher";

// The 14 services are the client's five plus the shell's nine; the live URL is http, so navigation
// is expected, and "hide main" and "exit 0" come from finish after the exit hook.
TEST(ClientStart, StepsInTheirOrder) {
  RecordingPlatform platform;
  platform.live_url = "http://localhost:3000/launcher";
  StartVariant variant;
  variant.services_ready = [&platform](const bridge::ServiceStore& store) {
    platform.log.add("store of " + std::to_string(store.names().size()));
  };
  EXPECT_EQ(platform.run(variant), 0);
  EXPECT_EQ(platform.log.steps(), (std::vector<std::string>{
                                      "random",
                                      "executable",
                                      "thread app-context 8388608",
                                      "load icon 32",  // the default window icon, on the configuration thread
                                      "host",
                                      // The client's services start once the shell's own are in the store.
                                      "store of 14",
                                      "single instance com.skelvane.desktop /home/player",
                                      "window main " + kLauncher,
                                      "register skelvane",
                                      "load icon 256",
                                      "icon on main 256",
                                      "variable " + std::string(settings::live_url_variable),
                                      "navigate main http://localhost:3000/launcher",
                                      "release guard",
                                      "hide main",
                                      "exit 0",
                                  }));
  // Empty because failing_scheme matches no scheme, so "skelvane" registers.
  EXPECT_EQ(platform.errors, "");
}

// An update install on its thread when the loop ends (the user closed the
// window meanwhile): ending the process would cut the installer's start off,
// so the end waits for it.
TEST(ClientStart, TheEndWaitsForAnInstallerBeingStarted) {
  // The process is built without start_app, so finish can be driven directly while another thread
  // holds an installer start.
  RecordingPlatform platform;
  std::vector<shell::PageScript> scripts;
  const SharedLinkState no_links;
  RecordingHost host(platform.log, scripts, no_links);
  shell::Application app(host);
  ClientProcess process(app, platform);
  std::promise<void> held;
  std::thread install([&] {
    // The hold stays in scope until the lambda returns, which is after "installer start over" is
    // logged.
    update::InstallerStarts::Hold starting(&process.installer_starts());
    held.set_value();
    // Released only once the end is waiting for it; without the wait the end
    // comes first.
    while (process.installer_starts().waiting() == 0 && !platform.log.contains("exit 0")) std::this_thread::yield();
    platform.log.add("installer start over");
  });
  // Waits for the hold to exist before finish runs, else finish could find no start to wait for.
  held.get_future().wait();
  try {
    process.finish(0);
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, 0);
  }
  install.join();
  const auto steps = platform.log.steps();
  const auto over = std::find(steps.begin(), steps.end(), "installer start over");
  const auto exited = std::find(steps.begin(), steps.end(), "exit 0");
  ASSERT_NE(exited, steps.end());
  // If the log line were missing, over would be the end iterator, so this check fails too.
  EXPECT_LT(over, exited) << "the process ended while the installer was being started";
}

TEST(ClientStart, ServicesAndPageScriptsInStoreOrder) {
  RecordingPlatform platform;
  std::vector<std::string> names;
  StartVariant variant;
  variant.services_ready = [&names](const bridge::ServiceStore& store) { names = store.names(); };
  EXPECT_EQ(platform.run(variant), 0);
  // The client's five services come first, in their fixed order, then the shell's nine, with the
  // channel service last.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "opener", "process", "updater", "path",
                                             "event", "window", "webview", "app", "resources", "image", "menu",
                                             std::string(bridge::names::kChannelService)}));

  // The opener's link-click script comes before the shell's own three, each once.
  const bridge::PagePlatform page = bridge::PagePlatform::linux_webkit();
  // The opener's page script is the link-click one, so it comes first; the path, event and
  // drag-region scripts follow, each exactly once.
  EXPECT_TRUE(testing::each_script_once_in_order(
      platform.scripts, {bridge::link_click_script(), bridge::path_service_script(page), bridge::event_service_script(),
                         bridge::drag_region_script()}));
  // Every page carries the key drawn from the platform's 16 bytes.
  std::string all;
  // Joined so the key can be found in whichever script carries it.
  for (const auto& script : platform.scripts) all += script.source + "\n";
  EXPECT_NE(all.find(codec::z85_encode(kBytes)), std::string::npos);
}

TEST(ClientStart, ASecondLaunchEndsBeforeAnyWindowOrRegistration) {
  RecordingPlatform platform;
  // With HandedOver the single-instance service ends the process before any window, registration
  // or navigation, even with a live URL set.
  platform.role = InstanceRole::HandedOver;
  platform.live_url = "http://localhost:3000/launcher";
  EXPECT_EQ(platform.run(), 0);
  const auto steps = platform.log.steps();
  // Guards the index below: at least the single-instance step and the exit must be there.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], "single instance com.skelvane.desktop /home/player");
  EXPECT_EQ(steps.back(), "exit 0");
}

TEST(ClientStart, StartupHookReportsTheFirstFailedSchemeAndIgnoresOtherUrls) {
  struct Case {
    std::optional<std::string> live_url;
    bool navigates;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"HTTPS://localhost:3000/x", true},
      {"file:///etc/passwd", false},
      {"localhost:3000", false},
      {"", false},
      {"ws://localhost:3000/", false},
  };
  for (const auto& c : cases) {
    RecordingPlatform platform;
    // Every case fails the one scheme, showing that the failure neither stops the icon nor changes
    // the navigation rule.
    platform.failing_scheme = "skelvane";
    platform.live_url = c.live_url;
    EXPECT_EQ(platform.run(), 0);
    // Written once per run, since the first failure ends registration.
    EXPECT_EQ(platform.errors, "Could not register skelvane://: disk full\n");
    const auto steps = platform.log.steps();
    bool navigated = false, icon = false;
    for (const auto& s : steps) {
      navigated = navigated || s.starts_with("navigate main ");
      icon = icon || s == "icon on main 256";
    }
    EXPECT_TRUE(icon) << c.live_url.value_or("<unset>");
    EXPECT_EQ(navigated, c.navigates) << c.live_url.value_or("<unset>");
  }
}

// A second launch reaching the running client brings `main` to the front.
TEST(ClientStart, SecondLaunchHandlerBringsMainBack) {
  RecordingPlatform platform;
  // Runs inside the loop, once main exists, calling the stored handler directly on the loop's
  // thread.
  platform.in_loop = [&platform] {
    platform.log.add("second launch");
    platform.second_launch(shell::SecondLaunch{"/tmp", {"/opt/skelvane/skelvane", "skelvane://join/2"}});
  };
  EXPECT_EQ(platform.run(), 0);
  const auto steps = platform.log.steps();
  auto at = std::find(steps.begin(), steps.end(), "second launch");
  ASSERT_NE(at, steps.end());
  // The link is handed over before `main` comes to the front.
  EXPECT_EQ(
      std::vector<std::string>(at + 1, at + 5),
      (std::vector<std::string>{"current link [\"skelvane://join/2\"]", "show main", "unminimize main", "focus main"}));
}

// A "deep-link" section that is null or missing is no configuration: the
// start goes on, registers nothing and takes no link.
TEST(ClientStart, ANullOrMissingLinkSectionIsNoConfiguration) {
  // false sets the section to JSON null, true removes it; both must behave the same.
  for (const bool erase : {false, true}) {
    RecordingPlatform platform;
    platform.in_loop = [&platform] {
      platform.second_launch(shell::SecondLaunch{"/tmp", {"/opt/skelvane/skelvane", "skelvane://join/2"}});
    };
    StartVariant variant;
    variant.context = [erase](config::AppContext& c) {
      if (erase) {
        c.built_in_config.plugin_sections.erase("deep-link");
      } else {
        c.built_in_config.plugin_sections["deep-link"] = config::Json(nullptr);
      }
    };
    EXPECT_EQ(platform.run(variant), 0);
    const auto steps = platform.log.steps();
    EXPECT_EQ(
        std::count_if(steps.begin(), steps.end(), [](const std::string& s) { return s.starts_with("register "); }), 0);
    // With no configuration neither the launch's link nor the second launch's link is taken, so
    // the link service's reply stays null.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "current link null"), steps.end());
    EXPECT_EQ(platform.errors, "");
  }
}

// The first scheme that fails ends the registration: a later one is never tried.
TEST(ClientStart, SchemeRegistrationStopsAtTheFirstFailure) {
  RecordingPlatform platform;
  // Only "first" fails; the section lists two desktop entries, so "second" would be the next
  // scheme tried.
  platform.failing_scheme = "first";
  StartVariant variant;
  variant.context = [](config::AppContext& c) {
    c.built_in_config.plugin_sections["deep-link"] =
        config::Json::parse(R"({"desktop": [{"schemes": ["first"]}, {"schemes": ["second"]}]})");
  };
  EXPECT_EQ(platform.run(variant), 0);
  const auto steps = platform.log.steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "register first"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "register second"), steps.end());
  EXPECT_EQ(platform.errors, "Could not register skelvane://: disk full\n");
}

// --- fatal stops ----------------------------------------------------------

#ifdef _WIN32
const auto kFatalEnd = ::testing::ExitedWithCode(static_cast<int>(0xC0000409u));
#else
// Off Windows the fatal stop ends the process by SIGABRT.
const auto kFatalEnd = ::testing::KilledBySignal(SIGABRT);
#endif

// The message as a pattern of itself: the report's last line, exactly.
std::string last_line(std::string_view message) {
  // Each regex metacharacter gets a backslash and the text sits between a newline and the end,
  // e.g. "a.b" becomes "\na\\.b\n$", so the report must be exactly the last line.
  std::string pattern = "\n";
  for (char c : message) {
    if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

TEST(ClientStartDeathTest, EachStartFaultEndsWithItsReport) {
  // The recording platform starts real threads, so each death test re-runs the test binary instead
  // of forking a threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* fault;
    std::function<void(RecordingPlatform&, StartVariant&)> set_up;
    std::string report;
  };
  const Case cases[] = {
      {"configuration thread refused",
       [](RecordingPlatform& p, StartVariant&) { p.refused_thread = "Resource temporarily unavailable"; },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
      {"host not made", [](RecordingPlatform& p, StartVariant&) { p.host_error = "failed to open the display"; },
       "error while running Skelvane: failed to open the display"},
      {"http update endpoint",
       [](RecordingPlatform&, StartVariant& v) {
         // An http endpoint makes the updater section's read fail, so the updater service's start
         // returns an error and the build fails.
         v.context = [](config::AppContext& c) {
           c.built_in_config.plugin_sections["updater"]["endpoints"] =
               config::Json::array({"http://example.com/latest.json"});
         };
       },
       "error while running Skelvane: failed to initialize plugin `updater`: error deserializing 'plugins.updater' "
       "within the built-in configuration: The configured updater endpoint must use a secure protocol like `https`."},
      {"bad main label",
       [](RecordingPlatform&, StartVariant& v) {
         // A space is outside the allowed label characters, so making the main window fails.
         v.context = [](config::AppContext& c) { c.built_in_config.window_list.at(0).label = "main window"; };
       },
       "Failed to setup app: runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` "
       "and `_`."},
      {"reserved service name",
       [](RecordingPlatform&, StartVariant& v) {
         // Renames the process service before it goes into the store; the store refuses the
         // reserved name and the start stops fatally.
         v.client_service = [](bridge::Service& s) {
           if (s.name == "process") s.name = "core";
         };
       },
       "valid plugin: plugin name `core` is reserved"},
  };
  // Each case runs in its own child, with its own platform.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          RecordingPlatform platform;
          StartVariant variant;
          c.set_up(platform, variant);
          (void)platform.run(variant);
        },
        kFatalEnd, last_line(c.report))
        << c.fault;
  }
}

// --- fatal stops on the build's own platform ------------------------------

#ifdef _WIN32
std::unique_ptr<shell::StartPlatform> real_platform() { return shell::win32::make_platform(); }
#else
// argv is static, so its pointers stay valid after this function returns.
std::unique_ptr<shell::StartPlatform> real_platform() {
  static char name[] = "start_test";
  static char* argv[] = {name, nullptr};
  return shell::gtk::make_platform(1, argv);
}
#endif

// A volatile global keeps the huge allocation's result in use; 1 << 62 bytes is the
// 4611686018427387904 in the expected report.
void* volatile kept;

TEST(ClientStartDeathTest, EachFaultEndsByTheFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exception nobody catches, on any thread.
  EXPECT_EXIT(
      {
        config::stop_on_uncaught_exceptions();
        std::thread([] {
          // The name the fatal report is expected to print as 'worker'.
          config::set_thread_name("worker");
          throw std::runtime_error("boom");
        }).join();
      },
      kFatalEnd, "^thread 'worker' .* stopped at .*\nuncaught exception: boom\n$");
  // Memory that runs out.
  EXPECT_EXIT(
      {
        volatile size_t size = size_t(1) << 62;
        kept = new char[size];
      },
      kFatalEnd, "\nmemory allocation of 4611686018427387904 bytes failed\n$");
  // A fault inside the configuration build, on the configuration thread.
  EXPECT_EXIT(
      {
        auto platform = real_platform();
        (void)platform->run_on_thread(kContextThreadName, kContextThreadStack, [] {
          config::BuiltInTexts texts = config::builtin_texts();
          // A bare word is no URL, so the context build fails inside config/app_context.cpp on the
          // configuration thread.
          texts.page_url = "launcher";
          // No icons are loaded, so only the URL parse can fail.
          config::NoIconLoader none;
          (void)config::build_app_context(config::EmbeddedAssetTable{}, none, texts);
        });
      },
      kFatalEnd,
      "^thread 'app-context' .* stopped at .*config/app_context.cpp:.*\n"
      "a parse result expected to be a success was an error: URL `launcher`: .*\n$");
}

#ifdef _WIN32
// A configuration that asks for a fixed runtime names its folder, beside the
// executable, to the web view loader before the host looks for a runtime.
TEST(ClientStart, AFixedRuntimeFolderGoesToTheLoaderBesideTheExecutable) {
  config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  context.built_in_config.web_view_install.kind = config::WebViewInstall::Kind::FixedRuntime;
  // A relative folder, expected to be joined to the executable's directory.
  context.built_in_config.web_view_install.fixed_runtime_path = "runtime\\146";
  // Cleared first, so any value read afterwards was set by create_host.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  auto host = real_platform()->create_host(context.built_in_config);
  ASSERT_TRUE(host.ok()) << host.message();
  wchar_t value[2048] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", value, 2048), 0u);
  const auto executable = shell::win32::current_executable_path();
  ASSERT_TRUE(executable.ok());
  EXPECT_EQ(std::wstring(value), (std::filesystem::path(*executable).parent_path() / L"runtime\\146").wstring());
  // Cleared again so later tests in the same process don't see it.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}
#else
// An empty command line is the executable's path alone.
TEST(ClientStart, AnEmptyCommandLineIsTheExecutableAlone) {
  // An argc of 0 with only the terminating null.
  char* none[] = {nullptr};
  auto platform = shell::gtk::make_platform(0, none);
  // On Linux /proc/self/exe links to the running executable, the expected lone argument.
  EXPECT_EQ(platform->launch_arguments(),
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()});
}

volatile int deepest = -1;  // never reached: the stack runs out first

// Each frame holds a 512-byte volatile array that is written, and frame[0] is added after the call
// returns, so every level keeps its frame; an 8 MiB stack thus runs out within 16384 levels.
int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = char(depth);
  if (depth == deepest) return 0;
  return recurse(depth + 1) + frame[0];
}

// A stack that runs out, on the main thread or on the configuration thread,
// ends by the fatal stop with a report that names the thread.
TEST(ClientStartDeathTest, AStackThatRunsOutEndsByTheFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // prepare_main_thread is what makes an overflow on the main thread end by the fatal stop with
  // the thread named 'main'.
  EXPECT_EXIT(
      {
        shell::gtk::prepare_main_thread();
        (void)recurse(0);
      },
      kFatalEnd, "^thread 'main' .* stopped at .*\nthread 'main' has overflowed its stack\n$");
  // The same overflow on the configuration thread, made with the start's own name and 8 MiB stack,
  // must name 'app-context'.
  EXPECT_EXIT(
      {
        shell::gtk::prepare_main_thread();
        (void)real_platform()->run_on_thread(kContextThreadName, kContextThreadStack, [] { (void)recurse(0); });
      },
      kFatalEnd, "^thread 'app-context' .* stopped at .*\nthread 'app-context' has overflowed its stack\n$");
}
#endif

}  // namespace
}  // namespace skelvane::client
