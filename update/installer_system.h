// The platform's half of starting an installer, one file per platform:
// installer_windows.cpp writes and starts it, installer_posix.cpp refuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/common/result.h"
#include "update/installer.h"

namespace skelvane::update {

// Creates or truncates the file and writes all of it. The error is the
// system's own code (GetLastError, errno), which the C runtime's streams lose.
std::error_code write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// install_update past the check of the installer's kind.
Result<void> start_installer(std::span<const uint8_t> bytes, InstallerKind kind, const InstallSettings& settings,
                             const InstallHooks& hooks);

}  // namespace skelvane::update
