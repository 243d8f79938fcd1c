/*
 * Turns a placement request into physical inner and outer sizes and an optional centred position,
 * and answers the resize border's hit tests and region. compute_placement works in a fixed order:
 * it limits and scales the inner size, grows the outer height by the frame, fits both sizes into
 * the work area, and only then centres. Because of this order, centring always uses the fitted
 * outer size. The two resize functions share one rule: in top-edge mode only the top strip of
 * height cy resizes.
 */
#include "shell/win32/rules/geometry.h"

#include <algorithm>

namespace skelvane::shell::win32 {

Placement compute_placement(const PlacementRequest& r) {
  Placement p;
  // A zero or negative scale is treated as 1.0, which also keeps the logical position from
  // dividing by zero.
  const double scale = r.scale > 0 ? r.scale : 1.0;
  const PhysicalSize inner = inner_size_in_pixels(r.inner, r.min_inner, r.max_inner, scale);
  p.inner_width = inner.width;
  p.inner_height = inner.height;
  p.outer_width = p.inner_width;
  p.outer_height = p.inner_height;
  if (r.frame_adjust) {
    // The top of an empty rectangle adjusted for the frame is zero or negative, so a top of -31
    // adds 31 to the height. The outer width is not grown; the frame's width is kept as
    // shadow_width and is passed to centring.
    p.outer_height += -r.frame_adjust->top;
    p.shadow_width = r.frame_adjust->width();
  }
  if (r.prevent_overflow_margin) {
    const WindowSizes fitted =
        fit_in_work_area(WindowSizes{{p.inner_width, p.inner_height}, {p.outer_width, p.outer_height}},
                         PhysicalRect{r.work_area.left, r.work_area.top, r.work_area.width(), r.work_area.height()},
                         *r.prevent_overflow_margin);
    p.inner_width = fitted.inner.width;
    p.inner_height = fitted.inner.height;
    p.outer_width = fitted.outer.width;
    p.outer_height = fitted.outer.height;
  }
  if (r.center) {
    const PhysicalRect work{r.work_area.left, r.work_area.top, r.work_area.width(), r.work_area.height()};
    const PhysicalPoint c = centred_position(work, PhysicalSize{p.outer_width, p.outer_height}, p.shadow_width);
    p.x = c.x;
    p.y = c.y;
    // The logical position is the physical one divided by the scale. For example, x 300 at scale
    // 1.5 gives 200.
    p.logical_x = c.x / scale;
    p.logical_y = c.y / scale;
  }
  return p;
}

int classify_resize_point(int32_t x, int32_t y, const PixelRect& rc, int32_t cx, int32_t cy, bool top_edge_mode) {
  if (top_edge_mode) return kHitTop;
  const bool left = x < rc.left + cx;
  const bool right = x >= rc.right - cx;
  const bool top = y < rc.top + cy;
  const bool bottom = y >= rc.bottom - cy;
  // A window narrower than two frame widths, or shorter than two frame heights, falls in both
  // strips of that axis and gets no resize edge. Corners are tested before plain edges.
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
  // For w 960, h 580, cx 8 and cy 8, ring mode cuts out {8, 8, 952, 572}, which leaves a strip on
  // every side. Top-edge mode cuts out {0, 8, 960, 580}, which leaves only the top strip.
  return PixelRect{cx, cy, w - cx, h - cy};
}

}  // namespace skelvane::shell::win32
