// The light or dark theme windows are drawn in, and its changes told to the
// pages of each window.

#include "platform/common/ascii.h"
#include "platform/common/environment.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

// The theme setting changed (the desktop's settings daemon or the
// application): each window whose theme now differs tells its pages.
void on_theme_setting(GObject*, GParamSpec*, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const bool dark = dark_theme();
  std::vector<std::string> changed;
  for (auto& [label, w] : HostAccess::windows(host)) {
    if (w->dark == dark) continue;
    w->dark = dark;
    changed.push_back(label);
  }
  for (const auto& label : changed) {
    GtkHost::Window* w = HostAccess::find(host, label);
    if (!w) continue;
    WindowEvent e{WindowEventKind::ThemeChanged, {}, 0, 0, 1.0};
    e.dark = dark;
    w->report(std::move(e));
  }
}

}  // namespace

// The dark variant when the settings or the GTK_THEME override ask for it,
// or when the theme's own name says so.
bool dark_theme() {
  if (auto forced = environment_variable("GTK_THEME"))
    return forced->find(":dark") != forced->npos || forced->find("-dark") != forced->npos ||
           forced->find("-Dark") != forced->npos;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  GCharPtr owned_name(name);
  bool dark = prefer_dark;
  if (owned_name) dark = dark || ascii_lower(owned_name.get()).find("dark") != std::string::npos;
  return dark;
}

void watch_theme(GtkHost* host) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* name : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      g_signal_connect(settings, name, G_CALLBACK(on_theme_setting), host);
  }
}

void stop_watching_theme(GtkHost* host) {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, host);
}

}  // namespace skelvane::shell::gtk
