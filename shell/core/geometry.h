// Window placement rules shared by the platform hosts.
#pragma once

#include <optional>

#include "shell/core/window_description.h"

namespace skelvane::shell {

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Inner size in physical pixels: the requested size (800 x 600 physical when
// none), limited by the minimum and maximum, converted with the scale factor.
PhysicalSize initial_inner_size(const WindowDescription& description, double scale_factor);

// Top-left corner that centres a window of the given outer size (plus the
// shadow width of a framed window) in the work area, in physical pixels.
struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;
};
PhysicalPoint centred_position(const PhysicalRect& work_area, PhysicalSize outer, int32_t shadow_width = 0);

}  // namespace skelvane::shell
