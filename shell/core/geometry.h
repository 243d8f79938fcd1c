// Window placement rules shared by the platform hosts: the inner size with its
// limits, and centring in a work area.
#pragma once

#include <optional>

#include "shell/core/window_description.h"

namespace skelvane::shell {

// A size limited by a minimum and a maximum; the minimum wins where they cross.
LogicalSize clamp_inner_size(LogicalSize size, const std::optional<LogicalSize>& min,
                             const std::optional<LogicalSize>& max);

// Inner size in physical pixels: `inner` (800 x 600 physical pixels when
// none), limited by the minimum and maximum, converted with the scale factor.
PhysicalSize inner_size_in_pixels(const std::optional<LogicalSize>& inner, const std::optional<LogicalSize>& min,
                                  const std::optional<LogicalSize>& max, double scale_factor);

// The same for the window a description makes.
PhysicalSize initial_inner_size(const WindowDescription& description, double scale_factor);

// A window's client area and whole window, physical pixels.
struct WindowSizes {
  PhysicalSize inner;
  PhysicalSize outer;
  bool operator==(const WindowSizes&) const = default;
};

// The overflow rule: where the outer size passes the work area less the
// margin (taken once from each dimension; never below 0), the outer size
// becomes that allowed size and the inner size shrinks by the excess, never
// below 0. Each dimension on its own.
WindowSizes fit_in_work_area(WindowSizes sizes, const PhysicalRect& work_area, PhysicalSize margin);

// Top-left corner that centres a window of the given outer size (plus the
// shadow width of a framed window) in the work area, in physical pixels.
struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;
};
PhysicalPoint centred_position(const PhysicalRect& work_area, PhysicalSize outer, int32_t shadow_width = 0);

}  // namespace skelvane::shell
