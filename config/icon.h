// Window icons as the client hands them to windows: RGBA pixels, rows from top
// to bottom. Loading them is the platform's job, behind IconLoader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::config {

struct WindowIconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  friend bool operator==(const WindowIconImage&, const WindowIconImage&) = default;
};

// A loader's refusal of a width or height below 1.
inline constexpr std::string_view kIconSizeError = "width and height must be between 1 and i32::MAX";

struct IconSize {
  int width = 0;
  int height = 0;
};

// Supplied per build by the shells (the executable's icon resource on
// Windows); tests use a fake.
class IconLoader {
 public:
  virtual ~IconLoader() = default;
  // The system's icon size (SM_CXICON / SM_CYICON on Windows); values of 0 or
  // less mean "unknown".
  virtual IconSize system_icon_size() = 0;
  // The executable's icon at exactly width x height, or an error.
  virtual Result<WindowIconImage> load(int width, int height) = 0;
};

// A loader for builds without an icon resource: size unknown, loading fails.
class NoIconLoader final : public IconLoader {
 public:
  IconSize system_icon_size() override { return {}; }
  Result<WindowIconImage> load(int, int) override { return Error{"no icon resource"}; }
};

// The default window icon: the system icon size (0 or less becomes 32 in each
// dimension on its own), loaded by `loader`; none when loading fails.
std::optional<WindowIconImage> load_default_window_icon(IconLoader& loader);

}  // namespace skelvane::config
