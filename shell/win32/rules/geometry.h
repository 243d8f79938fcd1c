// Window placement and resize-edge arithmetic of the Win32 host, kept free of
// system calls so both builds can test it. The size limits, the overflow
// rule and centring are the shell's own (shell/core/geometry.h); the frame is
// this host's.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/core/geometry.h"

namespace skelvane::shell::win32 {

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

// A width and height in logical pixels.
using Extent = LogicalSize;

struct PlacementRequest {
  std::optional<Extent> inner;  // none: 800 x 600 physical pixels
  std::optional<Extent> min_inner;
  std::optional<Extent> max_inner;
  double scale = 1.0;  // the chosen monitor's DPI / 96
  // AdjustWindowRect of an empty rectangle, for a window with a frame only.
  std::optional<PixelRect> frame_adjust;
  // Margin of the overflow rule, when the rule applies.
  std::optional<PhysicalSize> prevent_overflow_margin;
  bool center = false;
  PixelRect work_area;  // the chosen monitor's work area
};

struct Placement {
  int32_t inner_width = 0, inner_height = 0;  // physical
  int32_t outer_width = 0, outer_height = 0;  // physical
  int32_t shadow_width = 0;
  // Present when centred: physical position and the same in logical pixels.
  std::optional<int32_t> x, y;
  std::optional<double> logical_x, logical_y;
};

Placement compute_placement(const PlacementRequest& request);

// Hit-test codes as the system defines them.
inline constexpr int kHitTransparent = -1;
inline constexpr int kHitLeft = 10;
inline constexpr int kHitRight = 11;
inline constexpr int kHitTop = 12;
inline constexpr int kHitTopLeft = 13;
inline constexpr int kHitTopRight = 14;
inline constexpr int kHitBottom = 15;
inline constexpr int kHitBottomLeft = 16;
inline constexpr int kHitBottomRight = 17;

// Classifies a screen point against the border window's screen rectangle;
// cx and cy are the frame width and height. In top-edge mode every point
// that reaches the border window resizes from the top.
int classify_resize_point(int32_t x, int32_t y, const PixelRect& window, int32_t cx, int32_t cy, bool top_edge_mode);

// The rectangle cut out of (0, 0, w, h) to leave the border window's region.
PixelRect resize_region_hole(int32_t w, int32_t h, int32_t cx, int32_t cy, bool top_edge_mode);

}  // namespace skelvane::shell::win32
