#include "shell/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace skelvane::shell {

LogicalSize clamp_inner_size(LogicalSize size, const std::optional<LogicalSize>& min,
                             const std::optional<LogicalSize>& max) {
  if (max) {
    size.width = std::min(size.width, max->width);
    size.height = std::min(size.height, max->height);
  }
  if (min) {
    size.width = std::max(size.width, min->width);
    size.height = std::max(size.height, min->height);
  }
  return size;
}

PhysicalSize inner_size_in_pixels(const std::optional<LogicalSize>& inner, const std::optional<LogicalSize>& min,
                                  const std::optional<LogicalSize>& max, double scale) {
  if (!(scale > 0)) scale = 1.0;
  // Without a size the default is in physical pixels; the limits still apply.
  const LogicalSize size = clamp_inner_size(inner.value_or(LogicalSize{800.0 / scale, 600.0 / scale}), min, max);
  return {static_cast<int32_t>(std::lround(size.width * scale)),
          static_cast<int32_t>(std::lround(size.height * scale))};
}

PhysicalSize initial_inner_size(const WindowDescription& d, double scale) {
  return inner_size_in_pixels(d.inner_size, d.min_inner_size, d.max_inner_size, scale);
}

WindowSizes fit_in_work_area(WindowSizes sizes, const PhysicalRect& work, PhysicalSize margin) {
  // In 64 bits: a margin or area near the limits of 32 bits cannot wrap.
  auto fit = [](int32_t& inner, int32_t& outer, int32_t area, int32_t margin) {
    const int64_t allowed = std::max<int64_t>(0, int64_t{area} - std::max<int64_t>(0, margin));
    if (outer <= allowed) return;
    inner = static_cast<int32_t>(std::max<int64_t>(0, int64_t{inner} - (int64_t{outer} - allowed)));
    outer = static_cast<int32_t>(allowed);
  };
  fit(sizes.inner.width, sizes.outer.width, work.width, margin.width);
  fit(sizes.inner.height, sizes.outer.height, work.height, margin.height);
  return sizes;
}

PhysicalPoint centred_position(const PhysicalRect& work, PhysicalSize outer, int32_t shadow_width) {
  // Integer division truncates towards zero, also for a window wider than the work area.
  int32_t x = (work.width - (outer.width + shadow_width)) / 2 + work.x;
  int32_t y = (work.height - outer.height) / 2 + work.y;
  return {x, y};
}

}  // namespace skelvane::shell
