/*
 * Builds the permission catalog: one manifest per key, holding entries by identifier and a default
 * bundle. The app manifest has a single allow entry; "core" only groups the core services' default
 * sets; and each service table yields an allow- and a deny- entry per command, with opener also
 * getting a URL-scope entry. The add_* helpers insert or replace an entry and hand back any
 * earlier one, so callers can detect a repeated key.
 */
#include "config/permissions.h"

#include <initializer_list>

namespace skelvane::config {

// When the identifier is new the entry is inserted and none is returned; otherwise the stored
// entry is replaced and the earlier one returned.
std::optional<PermissionEntry> add_permission_entry(PermissionEntries& entries, std::string identifier,
                                                    PermissionEntry entry) {
  auto it = entries.find(identifier);
  if (it == entries.end()) {
    entries.emplace(std::move(identifier), std::move(entry));
    return std::nullopt;
  }
  // The old value is moved out before being overwritten, so the caller receives it intact.
  PermissionEntry earlier = std::move(it->second);
  it->second = std::move(entry);
  return earlier;
}

// Same contract as add_permission_entry, keyed by manifest key.
std::optional<PluginPermissions> add_plugin_permissions(PermissionCatalog& catalog, std::string key,
                                                        PluginPermissions manifest) {
  auto it = catalog.find(key);
  if (it == catalog.end()) {
    catalog.emplace(std::move(key), std::move(manifest));
    return std::nullopt;
  }
  PluginPermissions earlier = std::move(it->second);
  it->second = std::move(manifest);
  return earlier;
}

// Only underscores change: prefix "allow-" with "emit_to" gives "allow-emit-to".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

namespace {

using Names = std::initializer_list<std::string_view>;

// The core:app table below lists "shell_version", from which its default member
// "allow-shell-version" is derived; the assert fails the build if the constant changes without the
// table.
static_assert(kShellVersionCall == "shell_version", "keep the core:app table below in step");

// One service's raw data; service_manifest turns it into a manifest.
struct ManifestTable {
  std::string_view key;
  Names commands;         // byte order
  Names default_members;  // declared order
};

// Every service manifest: its commands (each gives an allow- and a deny-
// entry) and its default set.
const ManifestTable kServiceManifests[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
      "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
      "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
      "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// The "core" manifest groups these default sets, in this order.
const Names kCoreDefaultSets = {"core:path",  "core:event",     "core:window", "core:webview", "core:app",
                                "core:image", "core:resources", "core:menu",   "core:tray"};

// The URL patterns that make up opener's allow-default-urls scope.
const Names kDefaultUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// Each default bundle is named "default" and has an empty second text; its members are identifiers
// within the same manifest.
PermissionBundle default_set(std::vector<std::string> members) {
  return PermissionBundle{"default", "", std::move(members)};
}

// An entry granting or refusing exactly one command, depending on `allow`.
PermissionEntry command_entry(std::string identifier, std::string_view command, bool allow) {
  PermissionEntry e;
  e.identifier = std::move(identifier);
  (allow ? e.allow_commands : e.deny_commands).emplace_back(command);
  return e;
}

// Default members must name entries built here: for opener, "allow-default-urls" exists only
// because of the branch below, and every other default member is an allow- identifier derived from
// a listed command.
PluginPermissions service_manifest(const ManifestTable& table) {
  PluginPermissions manifest;
  manifest.default_bundle = default_set({table.default_members.begin(), table.default_members.end()});
  // Only opener carries a URL scope; its one entry allows each pattern of kDefaultUrls, in order.
  if (table.key == "opener") {
    PermissionEntry urls;
    urls.identifier = "allow-default-urls";
    std::vector<ScopeValue> scope;
    scope.reserve(kDefaultUrls.size());
    for (std::string_view text : kDefaultUrls) scope.push_back(url_scope_object(std::string(text)));
    urls.allow_scope = std::move(scope);
    add_permission_entry(manifest.entries, urls.identifier, urls);
  }
  // All allow- entries are added first, then all deny- entries.
  for (bool allow : {true, false}) {
    for (std::string_view command : table.commands) {
      std::string id = permission_identifier(allow ? "allow-" : "deny-", command);
      // The prefixes differ and each table lists distinct commands, so no identifier repeats and
      // the returned earlier entry is always none here.
      add_permission_entry(manifest.entries, id, command_entry(id, command, allow));
    }
  }
  return manifest;
}

}  // namespace

// The app manifest is added first, then "core", then each service table in table order.
PermissionCatalog build_permission_catalog() {
  PermissionCatalog catalog;

  // This manifest has one entry, which allows open_skelvane_window.
  PluginPermissions app;  // no default set, no deny- entry
  add_permission_entry(app.entries, "allow-open-skelvane-window",
                       command_entry("allow-open-skelvane-window", "open_skelvane_window", true));
  add_plugin_permissions(catalog, std::string(kAppManifestKey), std::move(app));

  PluginPermissions core;
  std::vector<std::string> sets;
  // Each key becomes a reference to that manifest's default set: "core:path" gives
  // "core:path:default".
  for (std::string_view key : kCoreDefaultSets) sets.push_back(std::string(key) + ":default");
  core.default_bundle = default_set(std::move(sets));
  add_plugin_permissions(catalog, "core", std::move(core));

  // The thirteen table keys are distinct from each other and from "core", so none replaces
  // another.
  for (const ManifestTable& table : kServiceManifests)
    add_plugin_permissions(catalog, std::string(table.key), service_manifest(table));
  return catalog;
}

}  // namespace skelvane::config
