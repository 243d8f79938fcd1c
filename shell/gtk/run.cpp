/*
 * Runs the Linux client from launch to exit. start_app copies the launch arguments and its own
 * executable path, draws the page-call key, builds the configuration context on a thread with a
 * large stack, then opens GTK and builds the host and the Application. Services are added inside
 * ClientParts::add_services once the bridge link exists: the single-instance claim first, then
 * deep links, the opener, process control and the updater. One ShellProcess is shared by the
 * process service, the updater and the code after the loop; it records a restart request and does
 * the exit clean-up. After the loop that clean-up runs, and then either a restart or std::exit
 * with the loop's code.
 */
#include "shell/gtk/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "config/fatal.h"
#include "platform/codec/z85.h"
#include "platform/url/url.h"
#include "bridge/admission/admission.h"
#include "bridge/core/args.h"
#include "bridge/core/resource_table.h"
#include "bridge/core/router.h"
#include "bridge/core/scripts.h"
#include "config/sections.h"
#include "services/opener_service.h"
#include "services/process_service.h"
#include "shell/core/bridge_link.h"
#include "shell/core/definition.h"
#include "shell/links/link_calls.h"
#include "shell/links/single_instance.h"
#include "shell/links/system.h"
#include "shell/linux/url_scheme.h"
#include "src/lib/command_router.h"
#include "src/lib/game_window.h"
#include "update/bundle_type.h"
#include "update/service.h"
#include "update/service_config.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/icon_loader.h"
#include "skelvane/settings.h"

namespace skelvane::shell::gtk {

std::string draw_page_call_key() {
  uint8_t bytes[16] = {};
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so each call continues at `filled`; EINTR retries,
  // and any other error ends the process.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      config::fatal_stop(std::string("failed to draw the page-call key: ") + std::strerror(errno));
    }
    filled += size_t(n);
  }
  // Z85 turns each 4 bytes into 5 characters, so the 16 bytes become 20 characters.
  return codec::z85_encode(bytes);
}

config::AppContext build_context_on_large_stack() {
  // The thread function is a captureless lambda so that it converts to the plain function pointer
  // pthread_create needs; its result therefore comes back through this slot passed as the void*
  // argument.
  struct Slot {
    std::optional<config::AppContext> context;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u * 1024 * 1024 = 8388608 bytes. If this call fails, rc stays nonzero, no thread is made, and
  // the check below ends the process.
  int rc = pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          pthread_setname_np(pthread_self(), "app-context");
          GtkIconLoader icons;
          static_cast<Slot*>(data)->context.emplace(config::build_app_context(config::EmbeddedAssetTable{}, icons));
          return nullptr;
        },
        &slot);
  }
  // The attributes are destroyed on both paths, before the failure check can end the process.
  pthread_attr_destroy(&attr);
  if (rc != 0) config::fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) config::fatal_stop(std::string("failed to join on thread: ") + std::strerror(rc));
  // The join has returned, so the thread's write to the slot is complete before it is read here.
  return std::move(*slot.context);
}

void register_schemes(const LinkServiceState& links, UrlSchemeRegistrar& registrar) {
  for (const auto& scheme : links.schemes()) {
    auto done = registrar.register_scheme(scheme);
    if (!done) {
      // Only the first failing scheme is reported; the ones after it are not tried.
      std::string line = "Could not register skelvane://: " + done.message() + "\n";
      (void)!std::fwrite(line.data(), 1, line.size(), stderr);
      return;
    }
  }
}

void on_startup(Application& app, config::IconLoader& icons, UrlSchemeRegistrar* registrar) {
  // The state table yields a pointer to the shared_ptr. The pointer, the shared_ptr it points to
  // and the registrar must all be non-null before schemes are registered.
  if (auto* links = app.state().get<std::shared_ptr<LinkServiceState>>(); links && *links && registrar)
    register_schemes(**links, *registrar);
  if (app.find_webview_window("main")) {
    auto icon = icons.load(256, 256);
    // If the icon fails to load, the window keeps its default icon without any report.
    if (icon.ok()) (void)app.set_window_icon("main", IconPixels{icon->width, icon->height, std::move(icon->rgba)});
  }
  const char* live = std::getenv(settings::live_url_variable);
  // A development URL that is missing, not valid UTF-8, unparsable or not http/https is ignored,
  // and the main window keeps its configured page.
  if (!live || !g_utf8_validate(live, -1, nullptr)) return;
  auto parsed = url::parse(live);
  if (!parsed.ok()) return;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return;
  if (app.find_webview_window("main")) (void)app.navigate_webview("main", parsed->href());
}

namespace {

std::string working_directory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  // An unreadable working directory becomes an empty string, which the second launch receives as
  // its directory.
  return ec ? std::string() : dir.string();
}

Result<std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.message()};
  return path.string();
}

class ShellProcess final : public services::ProcessControl {
 public:
  // The executable is the one taken at start: a file replaced since (an
  // upgrade) is no longer what /proc/self/exe names.
  ShellProcess(Application& app, std::vector<std::string> launch_arguments, Result<std::string> executable)
      : app_(app), launch_arguments_(std::move(launch_arguments)), executable_(std::move(executable)) {}
  // The bridge's records, emptied by the clean-up once the bridge exists.
  void set_resources(bridge::ResourceTables* tables) { tables_ = tables; }

  // Returns false once the loop has ended, since no exit can be requested then.
  bool request_exit(int code) override {
    if (app_.loop_ended()) return false;
    app_.request_exit(code);
    return true;
  }
  // restart_ is atomic, so a request made on another thread is seen by restart_requested after the
  // loop.
  void set_restart_on_exit() override { restart_ = true; }
  bool restart_requested() const { return restart_; }
  // This can run more than once (after a handover, from the updater, after the loop). Each call
  // empties the bridge's tables, if set, and hides every window.
  void exit_cleanup() override {
    if (tables_) tables_->clear_all();
    for (const auto& w : app_.windows()) (void)app_.window_op(w.window_label, WindowOp::of(WindowOpKind::Hide));
  }
  [[noreturn]] void exit_process(int code) override { std::exit(code); }
  [[noreturn]] void restart_process() override {
    if (executable_) {
      std::vector<std::string> arguments;
      // Drops argv[0], since the executable is named separately; the process exits with 0 whether
      // or not the new one started.
      if (!launch_arguments_.empty()) arguments.assign(launch_arguments_.begin() + 1, launch_arguments_.end());
      (void)start_process(*executable_, arguments);
    }
    std::exit(0);
  }

 private:
  Application& app_;
  bridge::ResourceTables* tables_ = nullptr;
  std::vector<std::string> launch_arguments_;
  Result<std::string> executable_;
  std::atomic<bool> restart_{false};
};

// Waits until the task has run on the main thread (or can no longer run).
void run_on_main_and_wait(Application& app, std::function<void()> task) {
  // The promise is shared so it outlives this call inside the queued task. If queuing fails, the
  // call returns without waiting.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto queued = app.run_on_main([task = std::move(task), done] {
    task();
    done->set_value();
  });
  if (queued.ok()) future.wait();
}

void on_second_instance(Application& app, LinkServiceState* links, const SecondLaunch& launch) {
  // links is null when a second launch arrives before the link service state is built; its
  // arguments are then not handled, but the main window is still raised.
  if (links) links->handle_arguments(launch.arguments);
  (void)app.show_window("main");
  (void)app.unminimize_window("main");
  (void)app.focus_window("main");
}

}  // namespace

void start_app(int argc, char** argv, const StartVariant& variant) {
  // Copied before gtk_init_check removes GTK's own options from argc and argv, so a restart and
  // the deep-link handler see the full command line.
  const std::vector<std::string> launch_arguments(argv, argv + argc);
  // Taken before anything else of the start, for the restart.
  const Result<std::string> own_executable = current_executable();
  std::string key = draw_page_call_key();
  config::AppContext context = build_context_on_large_stack();
  // The variant's hook runs after the context is built and before anything reads it.
  if (variant.context) variant.context(context);

  if (!gtk_init_check(&argc, &argv)) config::fatal_stop("error while running Skelvane: failed to open the display");
  GtkHost host(GtkHostOptions{context.builtInConfig.appId, context.builtInConfig.localDataFolder});
  Application app(host);
  GtkIconLoader icons;
  const auto& sections = context.builtInConfig.pluginSections;
  // Without a readable /proc/self/exe, argv[0] is the path given to the scheme registrar.
  const std::string executable = own_executable.ok() ? *own_executable : launch_arguments.front();

  ShellProcess process(app, launch_arguments, own_executable);
  bridge::AccessState access(context.permissionCatalog, context.accessTable);
  std::shared_ptr<LinkServiceState> links;
  std::unique_ptr<InstanceGuard> guard;
  auto registrar = std::make_shared<linux_host::XdgSchemeRegistrar>(context.builtInConfig.appId, executable);
  client::IconSource icon_source = [&icons](int width, int height) -> Result<IconPixels> {
    auto icon = icons.load(width, height);
    if (!icon.ok()) return icon.error();
    return IconPixels{icon->width, icon->height, std::move(icon->rgba)};
  };

  ClientParts client;
  // Captures start_app's locals by reference; this is sound because start_app never returns and
  // ends only through std::exit.
  client.add_services = [&](BridgeLink& link) {
    auto& store = link.services();
    process.set_resources(&link.resources());
    // Single instance first: a second launch ends here, before anything else starts.
    InstanceStart start = start_single_instance(
        context.builtInConfig.appId, SecondLaunch{working_directory(), launch_arguments},
        [&app, &links](SecondLaunch launch) { on_second_instance(app, links.get(), launch); },
        [&app](std::function<void()> task) { run_on_main_and_wait(app, std::move(task)); });
    if (start.role == InstanceRole::HandedOver) {
      process.exit_cleanup();
      // The first instance has the arguments, so this process hides its windows, empties the
      // bridge tables and exits with the code the handover gave.
      std::exit(start.exit_code);
    }
    guard = std::move(start.guard);
    (void)store.add(bridge::Service{"single-instance", {}, {}});

    // Built only after the single-instance claim, so a process that hands over never parses its
    // deep links.
    links = std::make_shared<LinkServiceState>(
        config::plugin_section(sections, "deep-link"),
        [&link](std::string_view event, const std::string& payload) { (void)link.bridge().events().emit(event, payload); });
    links->handle_arguments(launch_arguments);
    // Placed in the state table so that on_startup can find it and register the schemes.
    app.state().manage(links);
    (void)store.add(make_link_service(links, registrar));

    auto opener = services::make_opener_service(access, open_with_default_handler);
    opener.page_script = bridge::link_click_script();
    (void)store.add(std::move(opener));
    (void)store.add(services::make_process_service(process));

    auto section = config::initialize_updater_section(config::plugin_section(sections, "updater"));
    if (!section) config::fatal_stop("error while running Skelvane: updater: " + section.message());
    update::UpdaterServiceDeps deps;
    deps.host = &link;
    deps.channel_queue = &link.bridge().channel_data();
    deps.resources = [&link](const bridge::WebViewInfo& w) -> bridge::ResourceTable& { return link.resources().of(w); };
    deps.exit_cleanup = [&process] { process.exit_cleanup(); };
    deps.config = update::updater_config_from(*section);
    deps.context.package_name = context.packageIdentity.name;
    deps.context.current_version = context.packageIdentity.version.to_string();
    // Read again here, rather than reusing own_executable, so the updater sees the path as it is
    // when its service is added.
    if (auto exe = current_executable()) {
      deps.context.executable_path = std::filesystem::path(*exe);
    } else {
      deps.context.executable_path = exe.error();
    }
    deps.context.launch_arguments = launch_arguments;
    deps.context.installer_name = update::read_bundle_type();
    deps.context.user_agent = update::updater_user_agent(deps.context.current_version);
    // The test hook runs last, so it can override any default set above.
    if (variant.updater) variant.updater(deps.context);
    (void)store.add(update::make_updater_service(std::move(deps)));
  };

  bridge::CommandRouter router = client::make_command_router(app, icon_source);

  auto link = std::make_shared<BridgeLink>(app, context, std::move(key), bridge::PagePlatform::linux_webkit(),
                                           std::move(router), std::move(client));
  app.set_page_handlers(link);
  // At the loop's end the guard goes first, so a restarted client becomes the first instance.
  app.add_exit_hook([&guard](int) {
    if (guard) guard->release();
  });

  int code = app.run([&](Application& a) {
    // Only definitions marked create are built. An invalid URL or a failed build ends the process
    // before the loop runs.
    for (const auto& def : context.builtInConfig.windowList) {
      if (!def.create) continue;
      auto description = description_from_definition(def, context.builtInConfig.pageUrl);
      if (!description.ok()) config::fatal_stop("Failed to setup app: invalid url: " + description.message());
      auto built = a.build_webview_window(std::move(*description));
      if (!built.ok()) config::fatal_stop("Failed to setup app: " + built.message());
    }
    // Runs after the windows are built, so the icon and the development URL can find the main
    // window.
    on_startup(a, icons, registrar.get());
  });
  // The clean-up runs before a restart, so windows are hidden and tables are empty before the new
  // process starts.
  process.exit_cleanup();
  if (process.restart_requested()) process.restart_process();
  std::exit(code);
}

}  // namespace skelvane::shell::gtk
