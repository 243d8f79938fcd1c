/*
 * Copies the configuration's updater section into the updater's own settings, mapping the
 * section's install mode onto the updater's enum one value at a time.
 */
#include "update/service_config.h"

namespace skelvane::update {

UpdaterConfig updater_config_from(const config::UpdaterSection& section) {
  UpdaterConfig c;
  // Endpoints become their href strings, kept in the configured order.
  for (const auto& endpoint : section.endpoints) c.endpoints.push_back(endpoint.href());
  c.pubkey = section.pubkey;
  switch (section.install_mode()) {
    case config::InstallMode::BasicUi: c.install_mode = InstallMode::BasicUi; break;
    case config::InstallMode::Quiet: c.install_mode = InstallMode::Quiet; break;
    case config::InstallMode::Passive: c.install_mode = InstallMode::Passive; break;
  }
  c.installer_args = section.installer_args();
  c.require_signed_version = section.require_signed_version;
  c.allow_downgrades = section.allow_downgrades;
  c.insecure_transport = section.dangerous_insecure_transport_protocol;
  return c;
}

std::string updater_user_agent(std::string_view version) { return "skelvane-updater/" + std::string(version); }

}  // namespace skelvane::update
