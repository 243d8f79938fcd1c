// Keys and signatures made by Debian's minisign for the update tests. The
// Linux tests make them on first use; under Wine a setup step of ctest has
// made them on the host before the test starts.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/base64.h"
#include "testing/support/testsupport.h"

namespace skelvane::update::testing {

inline std::string signature_fixture_dir() {
#ifdef _WIN32
  return std::string("Z:") + SKELVANE_UPDATE_FIXTURES;
#else
  // Made once per test process and removed when it ends.
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::random_device rd;
      path = std::filesystem::temp_directory_path() / ("skelvane-update-fixtures-" + std::to_string(rd()));
      const std::string command =
          std::string("bash ") + SKELVANE_UPDATE_SCRIPTS + "/make_signatures.sh " + path.string();
      if (std::system(command.c_str()) != 0) throw std::runtime_error("could not run " + command);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path.string();
#endif
}

inline std::string fixture_text(const std::string& name) {
  return skelvane::testing::read_file(signature_fixture_dir() + "/" + name);
}
inline std::vector<uint8_t> fixture_bytes(const std::string& name) {
  auto text = fixture_text(name);
  return {text.begin(), text.end()};
}
// A key or signature file as the manifest and the configuration carry it.
inline std::string fixture_base64(const std::string& name) { return codec::base64_encode(fixture_text(name)); }

// The test server's path that answers with a redirect to `to`.
inline std::string redirect_path(std::string_view to) {
  std::string path = "/redirect?to=";
  for (unsigned char c : to) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    path += std::isalnum(c) ? std::string(1, char(c)) : std::string(hex);
  }
  return path;
}

}  // namespace skelvane::update::testing
