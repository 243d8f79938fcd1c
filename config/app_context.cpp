#include "config/app_context.h"

#include <new>
#include <stdexcept>

#include "config/fatal.h"
#include "skelvane/settings.h"

namespace skelvane::config {

std::optional<std::vector<uint8_t>> AssetProvider::find_embedded_asset(std::string_view path) const {
  if (table_.files.empty()) return std::nullopt;
  auto it = table_.files.find(path);
  if (it == table_.files.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> AssetProvider::list_embedded_assets() const {
  return {table_.files.begin(), table_.files.end()};
}

std::vector<std::string> AssetProvider::find_page_script_hashes(std::string_view path) const {
  std::vector<std::string> out = table_.globalScriptHashes;
  if (auto it = table_.pageScriptHashes.find(path); it != table_.pageScriptHashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

BuiltInTexts builtin_texts() {
  return BuiltInTexts{"http://localhost:3000/launcher", std::string("https://") + settings::game_host + "/launcher",
                      settings::version, builtin_grant_texts()};
}

namespace {

// The diagnostic form of a parse error names what was parsed, then the error.
[[noreturn]] void parse_failed(std::string_view what, std::string_view diagnostic,
                               SourcePosition where = SourcePosition::current()) {
  fatal_stop("a parse result expected to be a success was an error: " + std::string(what) + ": " + std::string(diagnostic),
             where);
}

url::Url parse_builtin_url(const std::string& text, SourcePosition where = SourcePosition::current()) {
  auto parsed = url::parse(text);
  if (!parsed.ok()) parse_failed("URL `" + text + "`", parsed.message(), where);
  return std::move(parsed).value();
}

}  // namespace

namespace {

AppContext build(EmbeddedAssetTable assets, IconLoader& icons, const BuiltInTexts& texts) {
  AppContext context;
  BuiltInConfig& config = context.builtInConfig;

  config.appName = settings::product_name;
  config.appVersion = texts.version;
  config.appId = settings::identifier;
  config.windowList.push_back(main_window_definition(config.appName));
  config.capabilityRefs = {"default"};
  config.devPageUrl = parse_builtin_url(texts.devPageUrl);
  config.pageUrl = parse_builtin_url(texts.pageUrl);
  config.webViewInstall = WebViewInstall{};
  plugin_section_insert(config.pluginSections, "deep-link", build_link_section());
  plugin_section_insert(config.pluginSections, "updater", build_updater_section());

  context.assetProvider = AssetProvider(std::move(assets));
  context.defaultWindowIcon = load_default_window_icon(icons);

  context.packageIdentity.name = config.appName;
  auto version = semver::parse(texts.version);
  if (!version.ok()) parse_failed("version `" + texts.version + "`", version.message());
  context.packageIdentity.version = std::move(version).value();
  context.packageIdentity.authors = "Skelvane";
  context.packageIdentity.description = "Skelvane native desktop client";
  context.packageIdentity.codeName = "skelvane";

  context.permissionCatalog = build_permission_catalog();
  auto access = build_access_table(texts.grants);
  if (!access.ok()) parse_failed("access table", access.message());
  context.accessTable = std::move(access).value();
  return context;
}

}  // namespace

AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons, const BuiltInTexts& texts) {
  // No partial record is ever used: nothing here catches, so a fault (memory
  // run out, an exception) is the process's fatal stop on this thread.
  return build(std::move(assets), icons, texts);
}

AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons) {
  return build_app_context(std::move(assets), icons, builtin_texts());
}

AppContext build_app_context(EmbeddedAssetTable assets) {
  NoIconLoader none;
  return build_app_context(std::move(assets), none, builtin_texts());
}

}  // namespace skelvane::config
