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
  std::vector<std::string> global_script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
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
  std::string fixed_runtime_path;  // FixedRuntime only
  bool names_fixed_runtime() const { return kind == Kind::FixedRuntime; }
};

// The packaging step's defaults for one of the other systems' packages:
// build-time data, read by nothing at run time.
struct PlatformPackaging {
  std::string platform;                                                          // "linux", "macos", "ios", "android"
  std::map<std::string, std::string, std::less<>> texts;                         // setting -> short text
  std::map<std::string, std::vector<std::string>, std::less<>> lists;            // setting -> list
  std::map<std::string, std::map<std::string, std::string>, std::less<>> files;  // setting -> package path -> source
  friend bool operator==(const PlatformPackaging&, const PlatformPackaging&) = default;
};

struct BuiltInConfig {
  std::string app_name;
  std::string app_version;
  std::string app_id;
  std::vector<WindowDefinition> window_list;
  std::vector<std::string> capability_refs;
  url::Url dev_page_url;
  url::Url page_url;  // the base page URL
  // Every page's object prototypes frozen by a script of the bridge before
  // the page's own: off.
  bool freeze_prototype = false;
  std::vector<std::string> icon_files;  // build-time data, in the packaging step's order
  WebViewInstall web_view_install;
  std::vector<PlatformPackaging> other_platforms;  // linux, macos, ios, android
  PluginSections plugin_sections;
  std::optional<std::string> local_data_folder;  // none: the default folder
};

struct PackageIdentity {
  std::string name;
  semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view code_name;
};

struct AppContext {
  BuiltInConfig built_in_config;
  PackageIdentity package_identity;
  std::optional<std::vector<uint8_t>> app_icon;
  std::optional<WindowIconImage> default_window_icon;
  PermissionCatalog permission_catalog;
  AccessTable access_table;
  AssetProvider asset_provider;
  std::optional<std::vector<std::string>> global_page_scripts;
};

// The texts the build parses; tests swap one to reach the fatal path.
struct BuiltInTexts {
  std::string dev_page_url;  // "http://localhost:3000/launcher"
  std::string page_url;      // "https://<game_host>/launcher"
  std::string version;       // "0.8.3"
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
