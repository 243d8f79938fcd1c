// Everything the client knows before it starts, built once on the
// configuration thread by build_app_context and then owned by the shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "config/sections.h"
#include "config/window.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"

namespace skelvane::config {

// The page files the client could serve from its own origin. This client
// ships none: all three parts are empty. Files are kept as plain bytes.
struct EmbeddedAssetTable {
  std::map<std::string, std::vector<uint8_t>, std::less<>> files;  // page path -> bytes
  std::vector<std::string> globalScriptHashes;
  std::map<std::string, std::vector<std::string>, std::less<>> pageScriptHashes;
};

// The shell's view of the table, the four operations in slot order.
class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(EmbeddedAssetTable table) : table_(std::move(table)) {}

  void setup() const {}
  std::optional<std::vector<uint8_t>> find_embedded_asset(std::string_view path) const;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> list_embedded_assets() const;
  // The global hashes, then the page's own.
  std::vector<std::string> find_page_script_hashes(std::string_view path) const;

 private:
  EmbeddedAssetTable table_;
};

// How the web view runtime is provided.
struct WebViewInstall {
  enum class Kind { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };
  Kind kind = Kind::DownloadBootstrapper;
  bool silent = true;
  std::string fixedRuntimePath;  // FixedRuntime only
  bool names_fixed_runtime() const { return kind == Kind::FixedRuntime; }
};

struct BuiltInConfig {
  std::string appName;
  std::string appVersion;
  std::string appId;
  std::vector<WindowDefinition> windowList;
  std::vector<std::string> capabilityRefs;
  url::Url devPageUrl;
  url::Url pageUrl;  // the base page URL
  WebViewInstall webViewInstall;
  PluginSections pluginSections;
  std::optional<std::string> localDataFolder;  // none: the default folder
};

struct PackageIdentity {
  std::string name;
  semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view codeName;
};

struct AppContext {
  BuiltInConfig builtInConfig;
  PackageIdentity packageIdentity;
  std::optional<std::vector<uint8_t>> appIcon;
  std::optional<WindowIconImage> defaultWindowIcon;
  PermissionCatalog permissionCatalog;
  AccessTable accessTable;
  AssetProvider assetProvider;
  std::optional<std::vector<std::string>> globalPageScripts;
};

// The texts the build parses; tests swap one to reach the fatal path.
struct BuiltInTexts {
  std::string devPageUrl;  // "http://localhost:3000/launcher"
  std::string pageUrl;     // "https://<game_host>/launcher"
  std::string version;     // "0.8.3"
  GrantTexts grants;
};
BuiltInTexts builtin_texts();

// Builds the record in its fixed order. A built-in text that does not parse
// ends the process through fatal_stop; nothing else fails.
AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons);
// With no icon resource: no default window icon.
AppContext build_app_context(EmbeddedAssetTable assets);
AppContext build_app_context(EmbeddedAssetTable assets, IconLoader& icons, const BuiltInTexts& texts);

}  // namespace skelvane::config
