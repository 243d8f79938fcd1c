#include "shell/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace skelvane::shell {

PhysicalSize initial_inner_size(const WindowDescription& d, double scale) {
  if (!d.inner_size) return {800, 600};
  double w = d.inner_size->width;
  double h = d.inner_size->height;
  if (d.min_inner_size) {
    w = std::max(w, d.min_inner_size->width);
    h = std::max(h, d.min_inner_size->height);
  }
  if (d.max_inner_size) {
    w = std::min(w, d.max_inner_size->width);
    h = std::min(h, d.max_inner_size->height);
  }
  return {static_cast<int32_t>(std::lround(w * scale)), static_cast<int32_t>(std::lround(h * scale))};
}

PhysicalPoint centred_position(const PhysicalRect& work, PhysicalSize outer, int32_t shadow_width) {
  // Integer division truncates towards zero, also for a window wider than the work area.
  int32_t x = (work.width - (outer.width + shadow_width)) / 2 + work.x;
  int32_t y = (work.height - outer.height) / 2 + work.y;
  return {x, y};
}

}  // namespace skelvane::shell
