/*
 * Admits a game URL against fixed rules, then opens the window labelled "game" on it or reuses the
 * one already open. admit_game_url parses the text, checks host and scheme together, then the port
 * of a local host, then the route. It returns the first failed rule's text. open_skelvane_window
 * runs that check before any shell call, so a refused URL touches no window. A window that already
 * exists is shown, unminimized, navigated and then put into the mode. Otherwise one is built
 * hidden, given the icon, shown and focused, and each step's error ends the command unless its
 * result is explicitly discarded.
 */
#include "src/lib/game_window.h"

#include <array>

#include "skelvane/settings.h"

namespace skelvane::client {
namespace {

// Compared byte-for-byte with the parsed hostname, so "localhost." and "[::1]" are not local.
constexpr std::array<std::string_view, 3> kLocalHosts = {"localhost", "127.0.0.1", "game.localhost"};
constexpr uint16_t kLocalGamePort = 3000;
// Matched exactly against the parsed pathname, which excludes query and fragment, so
// "/hub?room=1#top" passes while "/hub/" and "/Hub" do not.
constexpr std::array<std::string_view, 9> kAllowedRoutes = {"/",        "/hub", "/deck",     "/album", "/shop",
                                                            "/profile", "/pvp", "/tutorial", "/play"};

bool is_one_of(std::string_view value, auto const& list) {
  for (std::string_view item : list)
    if (item == value) return true;
  return false;
}

bool is_production_host(std::string_view host) {
  return host == settings::web_host || host == settings::www_host || host == settings::game_host;
}

}  // namespace

// An empty optional compares unequal to both strings, so a call without a mode gets Windowed.
WindowMode parse_window_mode(const std::optional<std::string>& mode) {
  if (mode == "maximized") return WindowMode::Maximized;
  if (mode == "borderless") return WindowMode::Borderless;
  return WindowMode::Windowed;
}

Result<url::Url> admit_game_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return make_error(std::string(kInvalidGameUrl));
  const url::Url& u = *parsed;
  std::string_view host = u.hostname();
  std::string_view scheme = u.scheme();
  bool local = is_one_of(host, kLocalHosts);
  // http is accepted only for a local host, e.g. http on localhost gives local = true and
  // scheme_ok = true, while ftp on localhost gives scheme_ok = false.
  bool scheme_ok = scheme == "https" || (scheme == "http" && local);
  // A production host needs https and a local host needs scheme_ok, so http on the game host is
  // refused here with kHostNotAllowed.
  bool host_ok = (is_production_host(host) && scheme == "https") || (local && scheme_ok);
  if (!host_ok) return make_error(std::string(kHostNotAllowed));
  if (local && u.port_number() != kLocalGamePort) return make_error(std::string(kLocalPortNotAllowed));
  if (!is_one_of(u.pathname(), kAllowedRoutes)) return make_error(std::string(kRouteNotAllowed));
  return parsed;
}

Result<void> open_skelvane_window(shell::Application& app, const IconSource& icon, std::string_view url_text,
                                  const std::optional<std::string>& mode_text) {
  auto admitted = admit_game_url(url_text);
  if (!admitted) return admitted.error();
  // The serialised form is what the window loads, e.g. "/hub/../shop" arrives as "/shop".
  const std::string& target = admitted->href();
  WindowMode mode = parse_window_mode(mode_text);
  const std::string_view label = kGameLabel;

  if (app.find_webview_window(label)) {
    if (auto r = app.show_window(label); !r) return r;
    if (auto r = app.unminimize_window(label); !r) return r;
    // The window goes to its new page before the mode is applied.
    if (auto r = app.navigate_webview(label, target); !r) return r;
    if (mode == WindowMode::Borderless) {
      if (auto r = app.set_window_fullscreen(label, true); !r) return r;
    } else {
      if (auto r = app.set_window_fullscreen(label, false); !r) return r;
      if (mode == WindowMode::Maximized) {
        if (auto r = app.maximize_window(label); !r) return r;
      } else {
        (void)app.unmaximize_window(label);
        if (auto r = app.set_window_size(label, {kGameWidth, kGameHeight}); !r) return r;
        (void)app.center_window(label);
      }
    }
    return app.focus_window(label);
  }

  shell::WindowDescription d;
  d.label = std::string(label);
  d.url = target;
  d.title = settings::product_name;  // main's title too: the configured product name
  d.inner_size = shell::LogicalSize{kGameWidth, kGameHeight};
  d.min_inner_size = shell::LogicalSize{kGameMinWidth, kGameMinHeight};
  // Created hidden so the icon is set before the window first appears at the show step below.
  d.visible = false;
  d.decorations = false;
  d.maximized = mode == WindowMode::Maximized;
  d.fullscreen = mode == WindowMode::Borderless;
  d.center = mode == WindowMode::Windowed;
  // On failure no icon, show or focus step is issued.
  if (auto r = app.build_webview_window(std::move(d)); !r) return r;
  if (icon) {
    // A missing icon skips the step; a failure to set it is not the page's concern.
    if (auto pixels = icon(256, 256)) (void)app.set_window_icon(label, std::move(*pixels));
  }
  if (auto r = app.show_window(label); !r) return r;
  return app.focus_window(label);
}

}  // namespace skelvane::client
