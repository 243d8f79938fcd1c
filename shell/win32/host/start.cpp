/*
 * Builds and runs the Windows client from the executable's entry. start_app draws the page call
 * key, builds the configuration on its own thread, creates the host and application, registers the
 * shell's bridge link and then the client's services, and runs the loop whose setup creates the
 * configured windows and calls on_startup. A second launch is handed over to the first instance
 * before any window or link work. Locals such as the bridge link, the process control and the
 * instance guard are captured by reference in callbacks, which holds because start_app never
 * returns, ending through finish_run or a fatal stop.
 */
#include "shell/win32/host/start.h"

#include <windows.h>

#include <optional>

#include "bridge/admission/admission.h"
#include "bridge/core/scripts.h"
#include "config/app_context.h"
#include "config/sections.h"
#include "platform/codec/z85.h"
#include "services/opener_service.h"
#include "services/process_service.h"
#include "shell/core/bridge_link.h"
#include "shell/core/definition.h"
#include "shell/links/link_calls.h"
#include "shell/links/single_instance.h"
#include "shell/links/system.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/fatal.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/paths.h"
#include "shell/win32/host/services.h"
#include "shell/win32/host/startup.h"
#include "shell/win32/host/text.h"
#include "shell/win32/links/url_scheme.h"
#include "skelvane/settings.h"
#include "src/lib/command_router.h"
#include "update/bundle_type.h"
#include "update/service_config.h"

namespace skelvane::shell::win32 {

config::IconSize ExecutableIconLoader::system_icon_size() {
  return config::IconSize{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

// The icon's error passes through unchanged, and on success its pixels are moved into the window
// icon image.
Result<config::WindowIconImage> ExecutableIconLoader::load(int width, int height) {
  auto image = load_executable_icon(width, height);
  if (!image.ok()) return image.error();
  return config::WindowIconImage{image->width, image->height, std::move(image->rgba)};
}

// Builds a context without an icon loader just to read the window list; the first `main` entry
// with a valid description wins, and a default description comes back when there is none.
WindowDescription builtin_main_window() {
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  for (const auto& def : context.builtInConfig.windowList) {
    if (def.label != "main") continue;
    auto d = description_from_definition(def, context.builtInConfig.pageUrl);
    if (d.ok()) return std::move(d.value());
  }
  return WindowDescription{};
}

void on_startup(Application& app, std::string_view app_id) {
  if (auto* links = app.state().get<SharedLinkState>(); links && *links) {
    register_configured_schemes(
        **links, [app_id](std::string_view scheme) { return register_url_scheme(app_id, scheme); },
        write_standard_error);
  }
  if (app.find_webview_window("main")) {
    auto icon = load_executable_icon(256, 256);
    if (icon.ok()) (void)app.set_window_icon("main", std::move(icon.value()));
  }
  // The first call returns the size needed including the null; the second returns the length
  // without it, so the resize drops the null. An unset variable gives 0 and ends the start-up work
  // here.
  const std::wstring name = widen(settings::live_url_variable);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  // Text with an unpaired surrogate is refused rather than converted, so a damaged value never
  // becomes a URL.
  auto text = narrow_strict(value);
  if (!text) return;
  auto parsed = url::parse(*text);
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https")) return;
  if (app.find_webview_window("main")) (void)app.navigate_webview("main", std::string(parsed->href()));
}

Result<update::UpdaterServiceDeps> updater_service_settings(const config::AppContext& context,
                                                            const std::vector<std::string>& launch,
                                                            const Result<std::wstring>& executable) {
  auto section = config::initialize_updater_section(config::plugin_section(context.builtInConfig.pluginSections, "updater"));
  if (!section) return section.error();
  update::UpdaterServiceDeps deps;
  deps.config = update::updater_config_from(*section);
  deps.context.package_name = context.packageIdentity.name;
  deps.context.current_version = context.packageIdentity.version.to_string();
  // When the path could not be read at start, the error itself goes into the context's path field
  // in place of a path.
  if (executable) {
    deps.context.executable_path = std::filesystem::path(*executable);
  } else {
    deps.context.executable_path = executable.error();
  }
  // These arguments still hold the program as their first element, unlike the process control's
  // restart list.
  deps.context.launch_arguments = launch;
  deps.context.installer_name = update::read_bundle_type();
  deps.context.user_agent = update::updater_user_agent(deps.context.current_version);
  return deps;
}

std::vector<bridge::Service> client_services(ClientServiceParts parts) {
  std::vector<bridge::Service> list;
  list.push_back(bridge::Service{"single-instance", {}, {}});
  list.push_back(make_link_service(std::move(parts.links), std::move(parts.registrar)));
  // Both parts.access and parts.process are dereferenced, so they must be set and must outlive the
  // services.
  auto opener = services::make_opener_service(*parts.access, open_with_default_handler);
  opener.page_script = bridge::link_click_script();
  list.push_back(std::move(opener));
  list.push_back(services::make_process_service(*parts.process));
  list.push_back(update::make_updater_service(std::move(parts.updater)));
  return list;
}

namespace {

std::string current_directory_text() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  if (n == 0 || n >= dir.size()) return {};
  dir.resize(n);
  return narrow(dir);
}

}  // namespace

void start_app() {
  const auto key_bytes = system_random_16();
  // Z85 turns the 16 random bytes into 20 printable characters, the key handed to the bridge link.
  std::string page_call_key = codec::z85_encode(key_bytes);
  // Taken before anything else of the start, for the restart.
  Result<std::wstring> executable = current_executable_path();
  // A copy for the updater, since `executable` itself is moved into the process control below.
  const Result<std::wstring> executable_for_update = executable;

  // The configuration is built on a thread of its own with a large stack.
  std::optional<config::AppContext> context;
  // The context is written on the worker and read only after the join, so it needs no lock.
  auto thread = spawn_thread_with_stack(L"configuration", kContextThreadStack, [&context] {
    ExecutableIconLoader icons;
    context.emplace(config::build_app_context(config::EmbeddedAssetTable{}, icons));
  });
  // A thread that cannot be created is a fatal stop, so past the join the context always holds a
  // value.
  if (!thread.ok()) fatal_stop_here("unable to create thread with 8MiB stack: " + thread.message());
  join_thread(thread.value());
  const config::BuiltInConfig& built_in = context->builtInConfig;

  HostSettings settings;
  settings.app_id = widen(built_in.appId);
  Win32Host host(create_event_loop(EventLoopAttributes{}), settings);
  enable_raw_input(host.loop().window(), DeviceEventFilter::Unfocused);
  Application app(host);

  // The shell's own services, then the client's in their fixed order.
  auto bridge_link = std::make_shared<BridgeLink>(app, *context, std::move(page_call_key), bridge::PagePlatform::windows(),
                                                  client::make_command_router(app, load_executable_icon));
  app.set_page_handlers(bridge_link);
  const std::vector<std::wstring> command_line = read_command_line();
  // The wide command line is kept in the state table unchanged; the narrowed copy below is what
  // the links, the single instance and the updater see.
  app.state().manage(LaunchArguments{command_line});
  std::vector<std::string> launch;
  for (const auto& argument : command_line) launch.push_back(narrow(argument));
  AppProcessControl control(
      app, std::move(executable),
      std::vector<std::wstring>(command_line.begin() + (command_line.empty() ? 0 : 1), command_line.end()));
  // Runs inside exit_cleanup, before any window is hidden, to clear every page's resource tables.
  control.add_cleanup([&bridge_link] { bridge_link->resources().clear_all(); });

  // Single instance: a second launch is handed over and ends here, before any
  // window, scheme registration or link reading. The instance window's
  // procedure already runs on the main thread, so no runner is needed.
  InstanceStart instance = start_single_instance(
      built_in.appId, SecondLaunch{current_directory_text(), launch},
      [&app](SecondLaunch second) { on_second_instance(app, second.arguments); }, nullptr);
  // A handed-over launch ends here with the instance's exit code; exit_process never returns, so
  // nothing below runs for it.
  if (instance.role == InstanceRole::HandedOver) {
    control.exit_cleanup();
    control.exit_process(instance.exit_code);
  }
  // Moved out of the start result so the exit hook can release it as the loop ends, before
  // finish_run.
  std::unique_ptr<InstanceGuard> guard = std::move(instance.guard);
  app.add_exit_hook([&guard](int) {
    if (guard) guard->release();
  });

  // Links: a lone link of the process's own command line becomes the current
  // link; its event reaches no page, none exists yet.
  std::weak_ptr<BridgeLink> weak_link = bridge_link;
  auto links = std::make_shared<LinkServiceState>(
      config::plugin_section(built_in.pluginSections, "deep-link"),
      [weak_link](std::string_view event, const std::string& payload) {
        if (auto b = weak_link.lock()) (void)b->bridge().events().emit(event, payload);
      });
  links->handle_arguments(launch);
  app.state().manage(SharedLinkState(links));

  auto updater = updater_service_settings(*context, launch, executable_for_update);
  // A bad updater section stops the start before any window exists.
  if (!updater) fatal_stop_here("error while running Skelvane: updater: " + updater.message());
  updater->host = bridge_link.get();
  updater->channel_queue = &bridge_link->bridge().channel_data();
  updater->resources = [&bridge_link](const bridge::WebViewInfo& w) -> bridge::ResourceTable& {
    return bridge_link->resources().of(w);
  };
  // The updater's clean-up and exit go through the same control as the process service.
  updater->exit_cleanup = [&control] { control.exit_cleanup(); };
  updater->exit_process = [&control](int code) { control.exit_process(code); };

  bridge::AccessState access(context->permissionCatalog, context->accessTable);
  auto& store = bridge_link->services();
  // Each service's add result is dropped; the list's order is the order they enter the store.
  for (auto& service : client_services(ClientServiceParts{links, std::make_shared<RegistrySchemeRegistrar>(built_in.appId),
                                                          &access, &control, std::move(*updater)}))
    (void)store.add(std::move(service));

  int code = app.run([&](Application& application) {
    for (const auto& def : built_in.windowList) {
      // Definitions not marked for creation are skipped; an invalid URL or a failed build in any
      // other is a fatal stop.
      if (!def.create) continue;
      auto description = description_from_definition(def, built_in.pageUrl);
      if (!description.ok()) fatal_stop_here("Failed to setup app: invalid url: " + description.message());
      auto built = application.build_webview_window(std::move(description.value()));
      if (!built.ok()) fatal_stop_here("Failed to setup app: " + built.message());
    }
    // Called after every configured window exists, so the icon and navigation steps can find
    // `main`.
    on_startup(application, built_in.appId);
  });
  // The exit hooks (the instance guard's release) ran as the loop ended.
  finish_run(control, code);
}

}  // namespace skelvane::shell::win32
