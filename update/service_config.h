// The update service's settings taken from its configuration section.
#pragma once

#include "config/sections.h"
#include "update/updater.h"

namespace skelvane::update {

// The certificate and host-name switches of the section are not carried
// over: the updater always verifies both.
UpdaterConfig updater_config_from(const config::UpdaterSection& section);

// "skelvane-updater/<version>".
std::string updater_user_agent(std::string_view version);

}  // namespace skelvane::update
