// The package kind this executable was shipped in. The executable carries a
// 27-byte marker text that the packaging step (tools/bundle_marker/stamp.py)
// overwrites with the marker of its kind. The compiled marker names no kind;
// the client's own executable is stamped NSIS right after it is linked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::update {

inline constexpr size_t kBundleMarkerSize = 27;

// "deb", "rpm", "appimage", "msi" or "nsis" for the five marker texts; none otherwise.
std::optional<std::string> bundle_type_from_marker(std::string_view marker);
// The marker text of an installer name (one of the five), or none.
std::optional<std::string> bundle_marker_for(std::string_view installer_name);
// The installer name of the running executable.
std::optional<std::string> read_bundle_type();

// Overwrites the marker inside an executable's bytes (unstamped or stamped
// before) with the marker of `installer_name`. Fails unless exactly one
// marker is found.
Result<void> stamp_bundle_type(std::vector<uint8_t>& executable, std::string_view installer_name);

}  // namespace skelvane::update
