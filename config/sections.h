// The services' configuration sections: built into the client as JSON, handed
// to each service at start, and read there by the service's own reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/json.h"
#include "platform/common/result.h"
#include "platform/url/url.h"

namespace skelvane::config {

// Service identifier -> section. Unordered: services look theirs up by name.
using PluginSections = std::unordered_map<std::string, Json>;

// Inserts (or replaces) a member of a JSON object.
void json_object_insert(Json& object, std::string name, Json value);
// Inserts (or replaces) a service's section.
void plugin_section_insert(PluginSections& sections, std::string service, Json section);
// A copy of the service's section, or null when it has none.
Json plugin_section(const PluginSections& sections, std::string_view service);

// {"desktop": {"schemes": ["skelvane"]}}
Json build_link_section();
// {"endpoints": ["https://<update_host>/storage/v1/object/public/desktop-releases/latest.json"],
//  "pubkey": "<updater_pubkey>", "windows": {"installMode": "quiet"}}
Json build_updater_section();
inline constexpr std::string_view kUpdateManifestPath = "/storage/v1/object/public/desktop-releases/latest.json";

// --- custom URL scheme service ---

enum class ProtocolRole { Editor, Viewer, Shell, None };

struct DesktopProtocol {
  std::vector<std::string> schemes;
  std::vector<std::string> domains;
  ProtocolRole role = ProtocolRole::Viewer;
  std::optional<std::string> name;
  friend bool operator==(const DesktopProtocol&, const DesktopProtocol&) = default;
};

struct AssociatedDomain {
  std::vector<std::string> scheme;
  std::string host;
  std::vector<std::string> path;
  std::vector<std::string> path_prefix;
  std::vector<std::string> path_pattern;
  std::vector<std::string> path_suffix;
  bool app_link = true;
  friend bool operator==(const AssociatedDomain&, const AssociatedDomain&) = default;
};

struct LinkSection {
  std::vector<DesktopProtocol> desktop;  // one protocol object or a list, read alike
  std::vector<AssociatedDomain> mobile;  // empty when absent
  // The union of every protocol's schemes, in order, each once.
  std::vector<std::string> desktop_schemes() const;
};

// The reader's own messages ("missing field `desktop`", ...).
Result<LinkSection> read_link_section(const Json& section);

// --- self-update service ---

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdaterSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSection {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsUpdaterSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;

  // "passive" when the section has no `windows` member.
  InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::Passive; }
  const std::vector<std::string>& installer_args() const;
};

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The reader's own messages, the endpoint rule included.
Result<UpdaterSection> read_updater_section(const Json& section);

// A reader's refusal as the service's initialisation reports it:
// "error deserializing 'plugins.<service>' within the built-in configuration: <message>".
std::string section_error_text(std::string_view service, std::string_view reader_message);
// The shell's wrapping of a failed initialisation:
// "failed to initialize plugin `<service>`: <error>".
std::string plugin_init_error_text(std::string_view service, std::string_view error);

// The readers as the services run them at start, with both wrappings.
Result<LinkSection> initialize_link_section(const Json& section);
Result<UpdaterSection> initialize_updater_section(const Json& section);

}  // namespace skelvane::config
