#include "shell/gtk/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/fatal.h"
#include "platform/codec/z85.h"
#include "platform/url/url.h"
#include "shell/core/bridge_link.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/icon_loader.h"
#include "skelvane/settings.h"

namespace skelvane::shell::gtk {

std::string draw_page_call_key() {
  uint8_t bytes[16] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      config::fatal_stop(std::string("failed to draw the page-call key: ") + std::strerror(errno));
    }
    filled += size_t(n);
  }
  return codec::z85_encode(bytes);
}

config::AppContext build_context_on_large_stack() {
  struct Slot {
    std::optional<config::AppContext> context;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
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
  pthread_attr_destroy(&attr);
  if (rc != 0) config::fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) config::fatal_stop(std::string("failed to join on thread: ") + std::strerror(rc));
  return std::move(*slot.context);
}

Result<WindowDescription> description_from_definition(const config::WindowDefinition& def,
                                                      const url::Url& base_page_url) {
  auto page = config::resolve_page_url(def.url, base_page_url);
  if (!page.ok()) return Error{page.message()};
  WindowDescription d;
  d.label = def.label;
  d.title = def.title;
  d.url = page->href();
  d.inner_size = LogicalSize{def.width, def.height};
  if (def.minWidth || def.minHeight) d.min_inner_size = LogicalSize{def.minWidth.value_or(0), def.minHeight.value_or(0)};
  if (def.maxWidth || def.maxHeight) {
    d.max_inner_size = LogicalSize{def.maxWidth.value_or(1e9), def.maxHeight.value_or(1e9)};
  }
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
  if (def.proxyUrl) d.proxy_url = def.proxyUrl->href();
  d.additional_browser_args = def.additionalBrowserArgs;
  return d;
}

void on_startup(Application& app, config::IconLoader& icons) {
  // Scheme registration belongs to the link service, which registers itself.
  if (app.find_webview_window("main")) {
    auto icon = icons.load(256, 256);
    if (icon.ok()) (void)app.set_window_icon("main", IconPixels{icon->width, icon->height, std::move(icon->rgba)});
  }
  const char* live = std::getenv(settings::live_url_variable);
  if (!live || !g_utf8_validate(live, -1, nullptr)) return;
  auto parsed = url::parse(live);
  if (!parsed.ok()) return;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return;
  if (app.find_webview_window("main")) (void)app.navigate_webview("main", parsed->href());
}

void start_app(int argc, char** argv) {
  std::string key = draw_page_call_key();
  // The client's five services (single instance, links, opener, process,
  // updater) and its command router join here once they exist.
  config::AppContext context = build_context_on_large_stack();

  if (!gtk_init_check(&argc, &argv)) config::fatal_stop("error while running Skelvane: failed to open the display");
  GtkHost host(GtkHostOptions{context.builtInConfig.appId, context.builtInConfig.localDataFolder});
  Application app(host);
  GtkIconLoader icons;
  auto link = std::make_shared<BridgeLink>(app, context, std::move(key), bridge::PagePlatform::linux_webkit());
  app.set_page_handlers(link);

  int code = app.run([&](Application& a) {
    for (const auto& def : context.builtInConfig.windowList) {
      if (!def.create) continue;
      auto description = description_from_definition(def, context.builtInConfig.pageUrl);
      if (!description.ok()) config::fatal_stop("Failed to setup app: invalid url: " + description.message());
      description->init_scripts = link->scripts_for(description->label);
      auto built = a.build_webview_window(std::move(*description));
      if (!built.ok()) config::fatal_stop("Failed to setup app: " + built.message());
    }
    on_startup(a, icons);
  });
  std::exit(code);
}

}  // namespace skelvane::shell::gtk
