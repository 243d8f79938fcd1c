/*
 * Builds the built-in access table from fixed lists. kGranted names every granted call per
 * service, granted_command_keys turns those rows into call keys, and build_access_table compiles
 * the pattern texts once and gives each key one grant per caller context, twice over for the
 * doubled keys. Only open_url carries scope 1, whose allow list comes from the URL texts.
 */
#include "config/access.h"

#include <initializer_list>

#include "config/permissions.h"
#include "skelvane/settings.h"

namespace skelvane::config {

// A second insert under the same key replaces the earlier list instead of adding to it.
void add_command_grants(CommandTable& table, std::string key, GrantList grants) {
  table.insert_or_assign(std::move(key), std::move(grants));
}

// The map's transparent comparator lets a string_view key be looked up without building a string.
const GrantList* find_grants(const CommandTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

namespace {

using Names = std::initializer_list<std::string_view>;

struct ServiceCalls {
  std::string_view service;  // empty: the client's own commands, by bare name
  Names operations;          // key order
};

// The shell version call's spelling is checked against the one listed in the app row, so a rename
// stops the build until the row is re-sorted.
static_assert(kShellVersionCall == "shell_version", "keep the app row below in key order");

// Operations are listed in key order within each row, and rows by service, so the key list comes
// out sorted; the bare-name row sorts first since "o" comes before "plugin:".
const ServiceCalls kGranted[] = {
    {"", {"open_skelvane_window"}},
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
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
      "text"}},
    {"opener", {"open_url"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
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
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "set_fullscreen",
      "set_size",
      "show",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
};

// These keys get their grant list twice over; the check is a plain scan of five names.
const Names kDoubledGrantKeys = {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                 "plugin:event|unlisten", "plugin:window|is_fullscreen"};

std::string https(std::string_view host, std::string_view rest = {}) {
  return "https://" + std::string(host) + std::string(rest);
}

}  // namespace

GrantTexts builtin_grant_texts() {
  GrantTexts t;
  t.window_patterns = {"game", "main"};
  t.remote_page_patterns = {https(settings::game_host),   https(settings::game_host, "/*"),
                            https(settings::www_host),    https(settings::www_host, "/*"),
                            "http://localhost:3000",      "http://localhost:3000/*",
                            "http://game.localhost:3000", "http://game.localhost:3000/*"};
  t.open_url_allow_list = {https(settings::web_host, "/*"), https(settings::www_host, "/*"),
                           https(settings::game_host, "/*"), "http://localhost:3000/*", "http://game.localhost:3000/*"};
  return t;
}

std::vector<std::string> granted_command_keys() {
  std::vector<std::string> keys;
  // Keys are "plugin:" + service + "|" + operation, so path and join give plugin:path|join; the
  // empty service gives the bare name open_skelvane_window.
  for (const ServiceCalls& row : kGranted)
    for (std::string_view op : row.operations)
      keys.push_back(row.service.empty() ? std::string(op)
                                         : "plugin:" + std::string(row.service) + "|" + std::string(op));
  return keys;
}

bool is_doubled_grant_key(std::string_view key) {
  for (std::string_view k : kDoubledGrantKeys)
    if (k == key) return true;
  return false;
}

Result<AccessTable> build_access_table(const GrantTexts& texts) {
  // Each text is compiled once; every grant shares the compiled forms, which
  // never change.
  std::vector<LabelPattern> window_patterns;
  // Any text that fails to compile stops the build, with that text quoted in the error.
  for (const std::string& text : texts.window_patterns) {
    auto p = compile_label_pattern(text);
    if (!p.ok()) return Error{"label pattern `" + text + "`: " + p.message()};
    window_patterns.push_back(std::move(p).value());
  }
  // The local context comes first, then one remote context per page pattern in stored order; with
  // the built-in texts that makes nine.
  std::vector<CallerContext> contexts{CallerContext::local()};
  for (const std::string& text : texts.remote_page_patterns) {
    auto p = compile_remote_url_pattern(text);
    if (!p.ok()) return Error{"URL pattern `" + text + "`: " + p.message()};
    contexts.push_back(CallerContext::remote_context(std::move(p).value()));
  }

  AccessTable table;
  // key is a reference into the temporary key list, so it can be moved into the table.
  for (std::string& key : granted_command_keys()) {
    std::optional<uint64_t> scope;
    if (key == kOpenUrlCommand) scope = kOpenUrlScopeId;
    // With the built-in texts a doubled key gets 2 × 9 = 18 grants and the others get 9; reserve
    // sizes the list for that.
    int rounds = is_doubled_grant_key(key) ? 2 : 1;
    GrantList grants;
    grants.reserve(contexts.size() * rounds);
    for (int round = 0; round < rounds; ++round)
      for (const CallerContext& context : contexts) grants.push_back(CommandGrant{context, window_patterns, {}, scope});
    add_command_grants(table.allowed_commands, std::move(key), std::move(grants));
  }
  table.app_manifest_present = true;

  // Scope 1: where the opener may send the user's browser.
  ScopeRule open_url;
  open_url.allow.reserve(texts.open_url_allow_list.size());
  for (const std::string& text : texts.open_url_allow_list) open_url.allow.push_back(url_scope_object(text));
  table.command_scopes.insert_or_assign(kOpenUrlScopeId, std::move(open_url));
  // Each command scope gets an empty cache entry up front; emplace leaves an existing entry as it
  // is.
  for (const auto& entry : table.command_scopes) table.scope_cache.emplace(entry.first, ScopeStore{});
  return table;
}

}  // namespace skelvane::config
