/*
 * Builds the client's start-up record from an embedded asset table, an icon loader and the
 * built-in texts, filling every part in a fixed order. The built-in URLs, the version and the
 * grant texts are parsed during the build, and a parse that fails goes to fatal_stop with the
 * position of the step that parsed it, so no partial record is ever returned. AssetProvider
 * answers the shell's lookups against the table it was given. The shorter overloads supply the
 * built-in texts and, where no loader is given, a loader that yields no icon.
 */
#include "config/app_context.h"

#include <new>
#include <stdexcept>

#include "config/fatal.h"
#include "skelvane/settings.h"

namespace skelvane::config {

// Returns a copy of the stored bytes, or none when the path is not in the table.
std::optional<std::vector<uint8_t>> AssetProvider::find_embedded_asset(std::string_view path) const {
  // With an empty table every lookup is absent, so this only skips the search.
  if (table_.files.empty()) return std::nullopt;
  // The map's std::less<> comparator lets the string_view be looked up without building a
  // std::string.
  auto it = table_.files.find(path);
  if (it == table_.files.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> AssetProvider::list_embedded_assets() const {
  // The pairs come out in the map's key order, which is the byte order of the paths.
  return {table_.files.begin(), table_.files.end()};
}

std::vector<std::string> AssetProvider::find_page_script_hashes(std::string_view path) const {
  // Starts from a copy of the global hashes and appends the page's own, so an unknown path gives
  // the global hashes alone; for example, globals {g} with a page listing {p, q} give {g, p, q}.
  std::vector<std::string> out = table_.global_script_hashes;
  if (auto it = table_.page_script_hashes.find(path); it != table_.page_script_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

BuiltInTexts builtin_texts() {
  // The page URL is built from the configured game host, and the version comes from the settings.
  return BuiltInTexts{"http://localhost:3000/launcher", std::string("https://") + settings::game_host + "/launcher",
                      settings::version, builtin_grant_texts()};
}

namespace {

// The diagnostic form of a parse error names what was parsed, then the error.
[[noreturn]] void parse_failed(std::string_view what, std::string_view diagnostic,
                               SourcePosition where = SourcePosition::current()) {
  // For example, what "version `x`" and diagnostic d give "...was an error: version `x`: d",
  // reported at `where`.
  fatal_stop(
      "a parse result expected to be a success was an error: " + std::string(what) + ": " + std::string(diagnostic),
      where);
}

// The defaulted `where` is taken at the caller's call, so a failed URL is reported at the step in
// build that parsed it.
url::Url parse_builtin_url(const std::string& text, SourcePosition where = SourcePosition::current()) {
  auto parsed = url::parse(text);
  if (!parsed.ok()) parse_failed("URL `" + text + "`", parsed.message(), where);
  return std::move(parsed).value();
}

}  // namespace

namespace {

// The other systems' packages as the packaging step leaves them by default.
std::vector<PlatformPackaging> other_platform_packaging() {
  // The entries are returned in the order linux, macos, ios, android; ios has no file settings,
  // and android has only a text setting.
  PlatformPackaging linux_packages{"linux",
                                   {{"rpm.release", "1"}, {"rpm.epoch", "0"}},
                                   {{"deb.depends", {}}, {"rpm.depends", {}}},
                                   {{"deb.files", {}}, {"rpm.files", {}}}};
  PlatformPackaging macos{"macos", {{"minimumSystemVersion", "10.13"}}, {{"frameworks", {}}}, {{"files", {}}}};
  PlatformPackaging ios{"ios", {{"minimumSystemVersion", "14.0"}}, {{"frameworks", {}}}, {}};
  PlatformPackaging android{"android", {{"minSdkVersion", "24"}}, {}, {}};
  return {std::move(linux_packages), std::move(macos), std::move(ios), std::move(android)};
}

// The order matters: the window definition and the package name read app_name, so it is set first.
// Any failed parse ends the process before a record is returned.
AppContext build(EmbeddedAssetTable assets, IconLoader& icons, const BuiltInTexts& texts) {
  AppContext context;
  BuiltInConfig& config = context.built_in_config;

  config.app_name = settings::product_name;
  config.app_version = texts.version;
  config.app_id = settings::identifier;
  config.window_list.push_back(main_window_definition(config.app_name));
  config.capability_refs = {"default"};
  config.freeze_prototype = false;
  // Each URL is parsed at its own call, so a report names which of the two failed.
  config.dev_page_url = parse_builtin_url(texts.dev_page_url);
  config.page_url = parse_builtin_url(texts.page_url);
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  config.web_view_install = WebViewInstall{};
  config.other_platforms = other_platform_packaging();
  plugin_section_insert(config.plugin_sections, "deep-link", build_link_section());
  plugin_section_insert(config.plugin_sections, "updater", build_updater_section());

  // The table is moved in, so the parameter is left moved-from.
  context.asset_provider = AssetProvider(std::move(assets));
  // A loader that fails gives no default icon; it is not an error.
  context.default_window_icon = load_default_window_icon(icons);

  // Copied from the config, so it must follow the assignment of app_name above.
  context.package_identity.name = config.app_name;
  // The same text is kept unparsed in app_version; only this parse can reject it.
  auto version = semver::parse(texts.version);
  if (!version.ok()) parse_failed("version `" + texts.version + "`", version.message());
  context.package_identity.version = std::move(version).value();
  // These views point at string literals, which have static storage, so they stay valid for the
  // life of the record.
  context.package_identity.authors = "Skelvane";
  context.package_identity.description = "Skelvane native desktop client";
  context.package_identity.code_name = "skelvane";

  context.permission_catalog = build_permission_catalog();
  // The grant texts become the access table here; a failure ends the process with the table's own
  // diagnostic.
  auto access = build_access_table(texts.grants);
  if (!access.ok()) parse_failed("access table", access.message());
  context.access_table = std::move(access).value();
  // app_icon, global_page_scripts and local_data_folder are left empty.
  return context;
}

}  // namespace

AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons, const BuiltInTexts& texts) {
  // No partial record is ever used: nothing here catches, so a fault (memory
  // run out, an exception) is the process's fatal stop on this thread.
  return build(std::move(assets), icons, texts);
}

// Uses the built-in texts.
AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons) {
  return build_app_context(std::move(assets), icons, builtin_texts());
}

AppContext build_app_context(EmbeddedAssetTable assets) {
  // This loader reports an unknown size and fails every load, so the record gets no default window
  // icon.
  NoIconLoader none;
  return build_app_context(std::move(assets), none, builtin_texts());
}

}  // namespace skelvane::config
