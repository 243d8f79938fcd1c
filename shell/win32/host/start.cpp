#include "shell/win32/host/start.h"

#include <windows.h>

#include <optional>

#include "config/app_context.h"
#include "platform/codec/z85.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/fatal.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/paths.h"
#include "shell/win32/host/startup.h"
#include "shell/win32/host/text.h"
#include "skelvane/settings.h"

namespace skelvane::shell::win32 {

config::IconSize ExecutableIconLoader::system_icon_size() {
  return config::IconSize{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

Result<config::WindowIconImage> ExecutableIconLoader::load(int width, int height) {
  auto image = load_executable_icon(width, height);
  if (!image.ok()) return image.error();
  return config::WindowIconImage{image->width, image->height, std::move(image->rgba)};
}

Result<WindowDescription> description_from_definition(const config::WindowDefinition& def, const url::Url& base_page_url) {
  auto page = config::resolve_page_url(def.url, base_page_url);
  if (!page.ok()) return Error{"invalid url: " + page.message()};
  WindowDescription d;
  d.label = def.label;
  d.title = def.title;
  d.url = std::string(page->href());
  d.inner_size = LogicalSize{def.width, def.height};
  if (def.minWidth || def.minHeight) d.min_inner_size = LogicalSize{def.minWidth.value_or(0), def.minHeight.value_or(0)};
  if (def.maxWidth || def.maxHeight) d.max_inner_size = LogicalSize{def.maxWidth.value_or(1e9), def.maxHeight.value_or(1e9)};
  if (def.x && def.y) d.position = LogicalPosition{*def.x, *def.y};
  d.center = def.center;
  d.decorations = def.decorations;
  d.shadow = def.shadow;
  d.resizable = def.resizable;
  d.maximizable = def.maximizable;
  d.minimizable = def.minimizable;
  d.closable = def.closable;
  d.focusable = def.focusable;
  d.visible = def.visible;
  d.focus = def.focus;
  d.fullscreen = def.fullscreen;
  d.maximized = def.maximized;
  d.always_on_top = def.alwaysOnTop;
  d.skip_taskbar = def.skipTaskbar;
  if (def.backgroundColor) {
    const auto& c = *def.backgroundColor;
    d.background_color = Rgba{c.red, c.green, c.blue, c.alpha};
  }
  d.user_agent = def.userAgent;
  d.transparent = def.transparent;
  d.incognito = def.incognito;
  d.zoom_hotkeys_enabled = def.zoomHotkeysEnabled;
  d.javascript_disabled = def.javascriptDisabled;
  d.general_autofill_enabled = def.generalAutofillEnabled;
  d.data_directory = def.dataDirectory;
  if (def.proxyUrl) d.proxy_url = std::string(def.proxyUrl->href());
  d.additional_browser_args = def.additionalBrowserArgs;
  return d;
}

WindowDescription builtin_main_window() {
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  for (const auto& def : context.builtInConfig.windowList) {
    if (def.label != "main") continue;
    auto d = description_from_definition(def, context.builtInConfig.pageUrl);
    if (d.ok()) return std::move(d.value());
  }
  return WindowDescription{};
}

void on_startup(Application& app) {
  // Scheme registration is the link service's own start-up work.
  if (app.find_webview_window("main")) {
    auto icon = load_executable_icon(256, 256);
    if (icon.ok()) (void)app.set_window_icon("main", std::move(icon.value()));
  }
  const std::wstring name = widen(settings::live_url_variable);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  auto text = narrow_strict(value);
  if (!text) return;
  auto parsed = url::parse(*text);
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https")) return;
  if (app.find_webview_window("main")) (void)app.navigate_webview("main", std::string(parsed->href()));
}

void start_app() {
  const auto key_bytes = system_random_16();
  const std::string page_call_key = codec::z85_encode(key_bytes);
  (void)page_call_key;  // carried by the page bridge once it is wired

  // The configuration is built on a thread of its own with a large stack.
  std::optional<config::AppContext> context;
  auto thread = spawn_thread_with_stack(L"configuration", kContextThreadStack, [&context] {
    ExecutableIconLoader icons;
    context.emplace(config::build_app_context(config::EmbeddedAssetTable{}, icons));
  });
  if (!thread.ok()) fatal_stop_here("unable to create thread with 8MiB stack: " + thread.message());
  join_thread(thread.value());

  HostSettings settings;
  settings.app_id = widen(context->builtInConfig.appId);
  Win32Host host(create_event_loop(EventLoopAttributes{}), settings);
  enable_raw_input(host.loop().window(), DeviceEventFilter::Unfocused);
  Application app(host);
  app.state().manage(LaunchArguments{read_command_line()});

  int code = app.run([&context](Application& application) {
    for (const auto& def : context->builtInConfig.windowList) {
      if (!def.create) continue;
      auto description = description_from_definition(def, context->builtInConfig.pageUrl);
      if (!description.ok()) fatal_stop_here("Failed to setup app: " + description.message());
      auto built = application.build_webview_window(std::move(description.value()));
      if (!built.ok()) fatal_stop_here("Failed to setup app: " + built.message());
    }
    on_startup(application);
  });
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace skelvane::shell::win32
