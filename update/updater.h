// The update operations behind the page calls: check, download, install.
// The page-call adapters turn arguments into these records, keep the records
// in the calling web view's resource table and send the replies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/limits.h"
#include "platform/common/result.h"
#include "platform/url/url.h"
#include "update/download_memory.h"
#include "update/http.h"
#include "update/installer.h"
#include "update/manifest.h"

namespace skelvane::update {

// What the service takes from its configuration section.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  // The configuration's escape that lets the updater use plain http: without
  // it every request, redirects and the download included, must be https.
  bool insecure_transport = false;
};

// What the service takes from the application.
struct UpdaterContext {
  std::string package_name;     // "Skelvane"
  std::string current_version;  // "0.8.3"
  // The running executable's path, or the error text of taking it.
  Result<std::filesystem::path> executable_path = Error{"the executable's path is not known"};
  std::vector<std::string> launch_arguments;
  std::vector<std::string> link_schemes;      // the link service's schemes
  std::optional<std::string> installer_name;  // read_bundle_type()
  std::string user_agent;                     // updater_user_agent
  HttpClientFactory http = make_system_http_client;
  HttpClientOptions http_options;                          // tests: CA file and resolve entry
  uint64_t download_limit = limits::kUpdateDownloadBytes;  // tests: a smaller one
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct CheckOptions {
  std::optional<HeaderPairs> headers;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
};

// The record a successful check keeps for the later calls.
struct AvailableUpdate {
  std::string current_version;
  std::string version;              // release version, without leading "v"
  std::optional<std::string> date;  // RFC 3339 text
  std::optional<std::string> notes;
  nlohmann::json raw;
  url::Url download_url;
  std::string signature;
  HeaderList headers;  // of the check, without its Accept header
  std::optional<std::string> proxy;
  bool insecure_transport = false;  // of the check's configuration
  std::string package_name;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool require_signed_version = false;
  std::string pubkey;
  std::vector<std::string> launch_arguments;
  std::vector<std::string> link_schemes;
  bool restart = true;
};

// None when there is no update.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config, const UpdaterContext& context,
                                                        const CheckOptions& options);

// The check's reply for a record stored under `rid`.
nlohmann::ordered_json check_reply(uint32_t rid, const AvailableUpdate& update);

struct DownloadOptions {
  std::optional<HeaderPairs> headers;
  std::optional<uint64_t> timeout_ms;
};

// Started, Progress and Finished messages, in order; sending may fail silently.
using ProgressSink = std::function<void(const nlohmann::ordered_json& message)>;

// Downloads the installer and checks its signature; gives the verified bytes.
Result<DownloadedBytes> download_update(const AvailableUpdate& update, const DownloadOptions& options,
                                        const UpdaterContext& context, const ProgressSink& progress);

// Checks the bytes again and starts the installer; returns only on failure.
Result<void> install_downloaded_update(const AvailableUpdate& update, std::span<const uint8_t> bytes,
                                       std::optional<bool> restart_after_install, const InstallHooks& hooks);

// Download, one signature check, start.
Result<void> download_and_install_update(const AvailableUpdate& update, const DownloadOptions& options,
                                         std::optional<bool> restart_after_install, const UpdaterContext& context,
                                         const ProgressSink& progress, const InstallHooks& hooks);

// The Content-Length value as the Started message announces it.
std::optional<uint64_t> announced_length(const HttpHeaders& headers);

}  // namespace skelvane::update
