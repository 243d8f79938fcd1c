#include "src/app/start.h"

#include <filesystem>
#include <future>
#include <optional>

#include "bridge/admission/admission.h"
#include "bridge/core/resource_table.h"
#include "bridge/core/scripts.h"
#include "config/fatal.h"
#include "config/sections.h"
#include "platform/codec/z85.h"
#include "platform/common/utf.h"
#include "platform/url/url.h"
#include "services/opener_service.h"
#include "shell/core/bridge_link.h"
#include "shell/core/definition.h"
#include "shell/links/system.h"
#include "skelvane/settings.h"
#include "src/lib/command_router.h"
#include "update/bundle_type.h"
#include "update/service.h"
#include "update/service_config.h"

namespace skelvane::client {

using shell::Application;

std::string draw_page_call_key(shell::StartPlatform& platform) { return codec::z85_encode(platform.random_bytes()); }

config::AppContext build_context_on_thread(shell::StartPlatform& platform) {
  // The slot is read only once the thread has ended; a fault on the thread
  // never comes back here.
  std::optional<config::AppContext> slot;
  auto done = platform.run_on_thread(kContextThreadName, kContextThreadStack, [&slot, &platform] {
    slot.emplace(config::build_app_context(config::EmbeddedAssetTable{}, platform.icons()));
  });
  if (!done) config::fatal_stop("unable to create thread with 8MiB stack: " + done.message());
  return std::move(*slot);
}

void register_schemes(const shell::LinkServiceState& links, shell::UrlSchemeRegistrar& registrar,
                      const std::function<void(std::string_view)>& write_error) {
  for (const auto& scheme : links.schemes()) {
    auto done = registrar.register_scheme(scheme);
    if (done) continue;
    // The line names the client's own scheme whichever one failed.
    write_error("Could not register skelvane://: " + done.message() + "\n");
    return;
  }
}

namespace {

Result<shell::IconPixels> load_icon(shell::StartPlatform& platform, int width, int height) {
  auto icon = platform.icons().load(width, height);
  if (!icon) return icon.error();
  return shell::IconPixels{icon->width, icon->height, std::move(icon->rgba)};
}

}  // namespace

void on_startup(Application& app, shell::StartPlatform& platform, const ClientLinks& links) {
  if (links.state && links.state->configured() && links.registrar)
    register_schemes(*links.state, *links.registrar,
                     [&platform](std::string_view line) { platform.write_error(line); });
  if (app.find_webview_window("main")) {
    if (auto icon = load_icon(platform, 256, 256)) (void)app.set_window_icon("main", std::move(*icon));
  }
  auto live = platform.environment_variable(settings::live_url_variable);
  if (!live) return;
  auto parsed = url::parse(*live);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return;
  if (app.find_webview_window("main")) (void)app.navigate_webview("main", std::string(parsed->href()));
}

void on_second_instance(Application& app, const ClientLinks& links, const shell::SecondLaunch& launch) {
  if (links.state) links.state->handle_arguments(launch.arguments);
  if (!app.find_webview_window("main")) return;
  (void)app.show_window("main");
  (void)app.unminimize_window("main");
  (void)app.focus_window("main");
}

bool ClientProcess::request_exit(int code) {
  if (app_.loop_ended()) return false;
  app_.request_exit(code);
  return true;
}

void ClientProcess::exit_cleanup() {
  if (tables_) tables_->clear_all();
  const bool direct = app_.host().is_main_thread();
  for (const auto& window : app_.windows()) {
    const auto hide = shell::WindowOp::of(shell::WindowOpKind::Hide);
    (void)(direct ? app_.host().apply(window.window_label, hide) : app_.window_op(window.window_label, hide));
  }
}

void ClientProcess::restart_process() {
  (void)platform_.start_again();
  exit_process(0);
}

void ClientProcess::finish(int code) {
  exit_cleanup();
  // A start that succeeds ends the process from its own thread meanwhile.
  (void)installer_starts_.wait_until_none(kInstallerStartWait);
  if (restart_requested()) restart_process();
  exit_process(code);
}

namespace {

// Runs the task on the main thread and returns once it has run there (or
// can no longer run).
void run_on_main_and_wait(Application& app, std::function<void()> task) {
  if (app.host().is_main_thread()) return task();
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto queued = app.run_on_main([task = std::move(task), done] {
    task();
    done->set_value();
  });
  if (queued) future.wait();
}

// The application build's failure: a service that refuses its section.
[[noreturn]] void build_failed(std::string_view error) {
  config::fatal_stop("error while running Skelvane: " + std::string(error));
}

// What the client's services are made of.
struct ClientParts {
  Application& app;
  shell::StartPlatform& platform;
  const config::AppContext& context;
  bridge::AccessState& access;
  ClientProcess& process;
  const std::vector<std::string>& launch;
  const Result<std::string>& executable;
  const StartVariant& variant;
  std::unique_ptr<shell::InstanceGuard>& guard;
  ClientLinks& links;
};

// A service's operations, made by its start-up work, go into its place in
// the store.
Result<void> take_operations(bridge::Service& self, bridge::Service made) {
  self.handler = std::move(made.handler);
  return {};
}

// The client's five services in their fixed order: single instance, links,
// opener, process, updater. Each is only described here; its start-up work
// runs once the shell's own services are in the store too.
void add_client_services(shell::BridgeLink& link, const ClientParts& parts) {
  Application& app = parts.app;
  const config::BuiltInConfig& built_in = parts.context.built_in_config;
  auto& store = link.services();
  parts.process.set_resources(&link.resources());
  auto add = [&store, &parts](bridge::Service service) {
    if (parts.variant.client_service) parts.variant.client_service(service);
    if (auto added = store.add(std::move(service)); !added) config::fatal_stop("valid plugin: " + added.message());
  };

  bridge::Service instance{"single-instance", {}, {}};
  instance.start = [&app, &parts, &built_in](bridge::Service&) -> Result<void> {
    // A second launch ends here, before any window exists, any scheme is
    // registered or the launch's own link is read.
    shell::InstanceStart started = parts.platform.start_single_instance(
        built_in.app_id, shell::SecondLaunch{parts.platform.working_directory(), parts.launch},
        [&app, &parts](shell::SecondLaunch launch) { on_second_instance(app, parts.links, launch); },
        [&app](std::function<void()> task) { run_on_main_and_wait(app, std::move(task)); });
    if (started.role == shell::InstanceRole::HandedOver) {
      parts.process.exit_cleanup();
      parts.process.exit_process(0);
    }
    parts.guard = std::move(started.guard);
    return {};
  };
  add(std::move(instance));

  bridge::Service links{"deep-link", {}, {}};
  links.start = [&link, &parts, &built_in](bridge::Service& self) -> Result<void> {
    // No section, or a null one, is no configuration: no link is taken and
    // no scheme registered.
    std::optional<config::LinkSection> configured;
    if (const config::Json section = config::plugin_section(built_in.plugin_sections, "deep-link");
        !section.is_null()) {
      auto read = config::read_link_section(section);
      if (!read) return Error{config::section_error_text("deep-link", read.message())};
      configured = std::move(*read);
    }
    auto state = std::make_shared<shell::LinkServiceState>(std::move(configured),
                                                           [&link](std::string_view event, const std::string& payload) {
                                                             (void)link.bridge().events().emit(event, payload);
                                                           });
    // A lone link of the process's own command line becomes the current link;
    // no page exists yet to receive its event.
    state->handle_arguments(parts.launch);
    parts.links.state = state;
    if (parts.variant.links_ready) parts.variant.links_ready(state);
    return take_operations(self, shell::make_link_service(state, parts.links.registrar));
  };
  add(std::move(links));

  auto opener = services::make_opener_service(parts.access, shell::open_with_default_handler);
  opener.page_script = bridge::link_click_script();
  add(std::move(opener));
  add(services::make_process_service(parts.process));

  bridge::Service updater{"updater", {}, {}};
  updater.start = [&link, &parts, &built_in](bridge::Service& self) -> Result<void> {
    auto section = config::read_updater_section(config::plugin_section(built_in.plugin_sections, "updater"));
    if (!section) return Error{config::section_error_text("updater", section.message())};
    update::UpdaterServiceDeps deps;
    deps.host = &link.bridge().host();
    deps.channel_queue = &link.bridge().channel_data();
    deps.resources = [&link](const bridge::WebViewInfo& w) -> bridge::ResourceTable& { return link.resources().of(w); };
    ClientProcess& process = parts.process;
    deps.exit_cleanup = [&process] { process.exit_cleanup(); };
    deps.exit_process = [&process](int code) { process.exit_process(code); };
    deps.installer_starts = &process.installer_starts();
    deps.config = update::updater_config_from(*section);
    deps.context.package_name = parts.context.package_identity.name;
    deps.context.current_version = parts.context.package_identity.version.to_string();
    if (parts.executable) {
      deps.context.executable_path = utf8_path(*parts.executable);
    } else {
      deps.context.executable_path = parts.executable.error();
    }
    deps.context.launch_arguments = parts.launch;
    if (parts.links.state) deps.context.link_schemes = parts.links.state->schemes();
    deps.context.installer_name = update::read_bundle_type();
    deps.context.user_agent = update::updater_user_agent(deps.context.current_version);
    if (parts.variant.updater) parts.variant.updater(deps.context);
    return take_operations(self, update::make_updater_service(std::move(deps)));
  };
  add(std::move(updater));
}

}  // namespace

void start_app(shell::StartPlatform& platform, const StartVariant& variant) {
  config::stop_on_uncaught_exceptions();
  std::string key = draw_page_call_key(platform);
  // Taken at once, for the restart and the update: a file replaced later (an
  // upgrade) is no longer the one that runs.
  const Result<std::string> executable = platform.executable_path();
  config::AppContext context = build_context_on_thread(platform);
  if (variant.context) variant.context(context);
  const config::BuiltInConfig& built_in = context.built_in_config;

  auto host = platform.create_host(built_in);
  if (!host) build_failed(host.message());
  Application app(**host);
  // The capability tables go whole into the one access state behind its
  // lock, before any window exists; admissions and scopes read them there.
  bridge::AccessState access(std::move(context.permission_catalog), std::move(context.access_table));
  const std::vector<std::string> launch = platform.launch_arguments();
  ClientLinks links{platform.scheme_registrar(built_in.app_id), nullptr};

  ClientProcess process(app, platform);
  std::unique_ptr<shell::InstanceGuard> guard;
  const ClientParts parts{app, platform, context, access, process, launch, executable, variant, guard, links};
  shell::BridgeLinkOptions options;
  options.add_services = [&parts](shell::BridgeLink& link) { add_client_services(link, parts); };
  options.bundle_type = update::read_bundle_type();
  auto link = std::make_shared<shell::BridgeLink>(
      app, context, access, std::move(key), platform.page_platform(),
      make_command_router(app, [&platform](int w, int h) { return load_icon(platform, w, h); }), std::move(options));
  app.set_page_handlers(link);
  if (variant.services_ready) variant.services_ready(link->services());
  // The client's services start once the shell's own are in place.
  if (auto started = link->services().start_services(); !started) build_failed(started.message());
  // At the loop's end the guard goes first, so a restarted client becomes the
  // first instance.
  app.add_exit_hook([&guard](int) {
    if (guard) guard->release();
  });

  const int code = app.run([&](Application& a) {
    for (const auto& def : built_in.window_list) {
      if (!def.create) continue;
      auto description = shell::description_from_definition(def, built_in.page_url);
      if (!description) config::fatal_stop("Failed to setup app: invalid url: " + description.message());
      const std::string label = description->label;
      auto built = a.build_webview_window(std::move(*description));
      // The user closed the window while it was being made (Alt+F4 during a
      // slow start): the loop ends with 0 as after any last window's close.
      if (!built && a.closed_during_creation(label)) return;
      if (!built) config::fatal_stop("Failed to setup app: " + built.message());
    }
    on_startup(a, platform, links);
  });
  process.finish(code);
}

}  // namespace skelvane::client
