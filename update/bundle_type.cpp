#include "update/bundle_type.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace skelvane::update {
namespace {

// The marker is the prefix and a six-character kind. Only the marker itself
// holds the two together, so the packaging step finds exactly one place.
constexpr std::string_view kPrefix = "skelvane-bundle-type:";
struct Kind {
  std::string_view suffix, name;
};
constexpr std::array<Kind, 5> kKinds{
    {{"deb___", "deb"}, {"rpm___", "rpm"}, {"appimg", "appimage"}, {"msi___", "msi"}, {"nsis__", "nsis"}}};
// What the build leaves for the packaging step to overwrite: no kind.
constexpr std::string_view kUnstamped = "unset_";
static_assert(kPrefix.size() + 6 == kBundleMarkerSize);
static_assert(kUnstamped.size() == 6);

// The marker texts the packaging step may overwrite: its own five and the build's.
bool stampable(std::string_view marker) {
  return bundle_type_from_marker(marker) ||
         (marker.starts_with(kPrefix) && marker.substr(kPrefix.size()) == kUnstamped);
}

}  // namespace

}  // namespace skelvane::update

// Kept in the executable as data that the optimiser may not fold away.
extern "C" {
#if defined(__GNUC__)
__attribute__((used))
#endif
volatile const char skelvane_bundle_type_marker[skelvane::update::kBundleMarkerSize + 1] =
    "skelvane-bundle-type:unset_";
}

namespace skelvane::update {

std::optional<std::string> bundle_type_from_marker(std::string_view marker) {
  if (marker.size() != kBundleMarkerSize || !marker.starts_with(kPrefix)) return std::nullopt;
  const auto suffix = marker.substr(kPrefix.size());
  for (const auto& k : kKinds)
    if (k.suffix == suffix) return std::string(k.name);
  return std::nullopt;
}

std::optional<std::string> bundle_marker_for(std::string_view installer_name) {
  for (const auto& k : kKinds)
    if (k.name == installer_name) return std::string(kPrefix) + std::string(k.suffix);
  return std::nullopt;
}

std::optional<std::string> read_bundle_type() {
  std::string marker(kBundleMarkerSize, '\0');
  for (size_t i = 0; i < kBundleMarkerSize; ++i) marker[i] = skelvane_bundle_type_marker[i];
  return bundle_type_from_marker(marker);
}

Result<void> stamp_bundle_type(std::vector<uint8_t>& exe, std::string_view installer_name) {
  auto replacement = bundle_marker_for(installer_name);
  if (!replacement) return Error{"unknown installer name `" + std::string(installer_name) + "`"};
  std::optional<size_t> found;
  for (auto it = exe.begin(); (it = std::search(it, exe.end(), kPrefix.begin(), kPrefix.end())) != exe.end(); ++it) {
    const size_t at = size_t(it - exe.begin());
    if (at + kBundleMarkerSize > exe.size()) break;
    if (!stampable({reinterpret_cast<const char*>(exe.data() + at), kBundleMarkerSize})) continue;
    if (found) return Error{"more than one bundle type marker found"};
    found = at;
  }
  if (!found) return Error{"no bundle type marker found"};
  std::memcpy(exe.data() + *found, replacement->data(), kBundleMarkerSize);
  return {};
}

}  // namespace skelvane::update
