#include "shell/win32/rules/geometry.h"

#include <algorithm>
#include <cmath>

namespace skelvane::shell::win32 {

namespace {

double clamp_logical(double v, std::optional<double> lo, std::optional<double> hi) {
  if (hi) v = std::min(v, *hi);
  if (lo) v = std::max(v, *lo);
  return v;
}

int32_t to_physical(double logical, double scale) { return static_cast<int32_t>(std::lround(logical * scale)); }

}  // namespace

Placement compute_placement(const PlacementRequest& r) {
  Placement p;
  const double scale = r.scale > 0 ? r.scale : 1.0;
  // Without a size the default is in physical pixels; limits still apply.
  double w = r.inner ? r.inner->width : 800.0 / scale;
  double h = r.inner ? r.inner->height : 600.0 / scale;
  w = clamp_logical(w, r.min_inner ? std::optional(r.min_inner->width) : std::nullopt,
                    r.max_inner ? std::optional(r.max_inner->width) : std::nullopt);
  h = clamp_logical(h, r.min_inner ? std::optional(r.min_inner->height) : std::nullopt,
                    r.max_inner ? std::optional(r.max_inner->height) : std::nullopt);
  p.inner_width = to_physical(w, scale);
  p.inner_height = to_physical(h, scale);
  p.outer_width = p.inner_width;
  p.outer_height = p.inner_height;
  if (r.frame_adjust) {
    p.outer_height += -r.frame_adjust->top;
    p.shadow_width = r.frame_adjust->width();
  }
  if (r.prevent_overflow_margin) {
    const int32_t allowed_w = r.work_area.width() - static_cast<int32_t>(r.prevent_overflow_margin->width);
    const int32_t allowed_h = r.work_area.height() - static_cast<int32_t>(r.prevent_overflow_margin->height);
    if (p.outer_width > allowed_w) {
      p.inner_width = std::max(0, p.inner_width - (p.outer_width - allowed_w));
      p.outer_width = allowed_w;
    }
    if (p.outer_height > allowed_h) {
      p.inner_height = std::max(0, p.inner_height - (p.outer_height - allowed_h));
      p.outer_height = allowed_h;
    }
  }
  if (r.center) {
    // C++ division truncates towards zero, as the placement rule wants.
    const int32_t x = (r.work_area.width() - (p.outer_width + p.shadow_width)) / 2 + r.work_area.left;
    const int32_t y = (r.work_area.height() - p.outer_height) / 2 + r.work_area.top;
    p.x = x;
    p.y = y;
    p.logical_x = x / scale;
    p.logical_y = y / scale;
  }
  return p;
}

int classify_resize_point(int32_t x, int32_t y, const PixelRect& rc, int32_t cx, int32_t cy, bool top_edge_mode) {
  if (top_edge_mode) return kHitTop;
  const bool left = x < rc.left + cx;
  const bool right = x >= rc.right - cx;
  const bool top = y < rc.top + cy;
  const bool bottom = y >= rc.bottom - cy;
  if ((left && right) || (top && bottom)) return kHitTransparent;
  if (top && left) return kHitTopLeft;
  if (top && right) return kHitTopRight;
  if (bottom && left) return kHitBottomLeft;
  if (bottom && right) return kHitBottomRight;
  if (left) return kHitLeft;
  if (right) return kHitRight;
  if (top) return kHitTop;
  if (bottom) return kHitBottom;
  return kHitTransparent;
}

PixelRect resize_region_hole(int32_t w, int32_t h, int32_t cx, int32_t cy, bool top_edge_mode) {
  if (top_edge_mode) return PixelRect{0, cy, w, h};
  return PixelRect{cx, cy, w - cx, h - cy};
}

}  // namespace skelvane::shell::win32
