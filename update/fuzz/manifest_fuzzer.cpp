// libFuzzer program: an update manifest as an endpoint sends it, read with
// the check's bounds, then the platform choice and the check's reply.
#include <cstdint>
#include <string_view>

#include "platform/common/limits.h"
#include "platform/json/reader.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skelvane;
  auto raw =
      json::read({reinterpret_cast<const char*>(data), size}, {limits::kJsonDepth, limits::kUpdateManifestBytes});
  if (!raw) return 0;
  auto manifest = update::read_manifest(*raw);
  if (!manifest) return 0;
  static const semver::Version current = semver::parse("0.8.3").value();
  for (bool downgrades : {false, true}) {
    (void)update::select_update_platform(*manifest, current, std::nullopt, downgrades, std::string("nsis"));
    (void)update::select_update_platform(*manifest, current, std::string("windows-aarch64"), downgrades, std::nullopt);
  }
  if (manifest->pub_date) (void)update::format_rfc3339(*manifest->pub_date);
  (void)update::update_check_reply(1, "0.8.3", manifest->version.to_string(), std::nullopt, manifest->notes, *raw)
      .dump();
  return 0;
}
