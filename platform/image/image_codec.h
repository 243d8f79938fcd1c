// Decoding image files (PNG, and ICO with BMP or PNG
// entries) into RGBA pixels, on zlib alone so that both builds decode alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/common/result.h"

namespace skelvane {

// Rows top to bottom, 4 bytes per pixel: red, green, blue, alpha (straight).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// What a decode may allocate: bigger images are refused before any pixel is
// decoded.
struct ImageLimits {
  uint32_t max_side = 16384;
  uint64_t max_pixels = uint64_t(1) << 24;  // 64 MiB of RGBA
};

Result<RgbaImage> decode_png(std::span<const uint8_t> data, const ImageLimits& limits = {});
// The largest entry (then the deepest colour) of the icon file.
Result<RgbaImage> decode_ico(std::span<const uint8_t> data, const ImageLimits& limits = {});
// The entry of exactly this size (then the deepest colour), as the system
// picks it from an icon resource that has one; an error when there is none.
Result<RgbaImage> decode_ico_entry(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                   const ImageLimits& limits = {});
// PNG or ICO, told apart by their first bytes.
Result<RgbaImage> decode_image(std::span<const uint8_t> data, const ImageLimits& limits = {});

// The size check of the limits; "" when the size is acceptable.
std::string image_size_problem(uint64_t width, uint64_t height, const ImageLimits& limits);

}  // namespace skelvane
