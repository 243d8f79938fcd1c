// Process entry of the Linux build: a frameless window with one web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "skelvane/settings.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 580;
constexpr int kMinWidth = 760;
constexpr int kMinHeight = 500;

std::string start_url() {
  const char* live = std::getenv(skelvane::settings::live_url_variable);
  if (live && (std::strncmp(live, "http://", 7) == 0 || std::strncmp(live, "https://", 8) == 0)) return live;
  return std::string("https://") + skelvane::settings::game_host + "/launcher";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Skelvane");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, "SkelvaneDesktop/1.0");
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  GdkRGBA background{5 / 255.0, 6 / 255.0, 8 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start_url().c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
