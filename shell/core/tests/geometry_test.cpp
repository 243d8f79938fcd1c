#include "shell/core/geometry.h"

#include <gtest/gtest.h>

namespace skelvane::shell {
namespace {

WindowDescription main_like(double w, double h) {
  WindowDescription d;
  d.inner_size = LogicalSize{w, h};
  d.min_inner_size = LogicalSize{760, 500};
  return d;
}

TEST(GeometryTest, MainIsCentredInTheWorkArea) {
  auto size = initial_inner_size(main_like(960, 580), 1.0);
  EXPECT_EQ(size.width, 960);
  EXPECT_EQ(size.height, 580);
  auto p = centred_position(PhysicalRect{0, 0, 1920, 1040}, size);
  EXPECT_EQ(p.x, 480);
  EXPECT_EQ(p.y, 230);
  // A work area that starts below a top panel and is odd-sized.
  p = centred_position(PhysicalRect{0, 27, 1280, 997}, size);
  EXPECT_EQ(p.x, 160);
  EXPECT_EQ(p.y, 27 + 208);
}

TEST(GeometryTest, LimitsApplyBeforeCentringAndScaling) {
  auto size = initial_inner_size(main_like(600, 400), 1.0);
  EXPECT_EQ(size.width, 760);
  EXPECT_EQ(size.height, 500);
  WindowDescription d = main_like(2000, 400);
  d.max_inner_size = LogicalSize{1500, 1000};
  size = initial_inner_size(d, 1.5);
  EXPECT_EQ(size.width, 2250);
  EXPECT_EQ(size.height, 750);
  EXPECT_EQ(initial_inner_size(WindowDescription{}, 2.0).width, 800);
}

TEST(GeometryTest, WindowLargerThanTheWorkAreaTruncatesTowardsZero) {
  auto p = centred_position(PhysicalRect{100, 0, 800, 600}, PhysicalSize{961, 601}, 0);
  EXPECT_EQ(p.x, 100 + (-161) / 2);
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(centred_position(PhysicalRect{0, 0, 1000, 1000}, PhysicalSize{500, 500}, 16).x, 242);
}

// A window without a size of its own is 800 x 600 physical pixels, within
// its limits: one with a larger minimum is made, and centred, at the minimum.
// The minimum holds where the two limits cross.
TEST(GeometryTest, DefaultSizeKeepsTheLimits) {
  struct Case {
    const char* name;
    std::optional<LogicalSize> min, max;
    double scale;
    int32_t width, height;
  };
  const Case cases[] = {
      {"no limits", {}, {}, 1.0, 800, 600},
      {"no limits at scale 2", {}, {}, 2.0, 800, 600},
      {"larger minimum", LogicalSize{1000, 700}, {}, 1.0, 1000, 700},
      {"larger minimum at scale 2", LogicalSize{760, 500}, {}, 2.0, 1520, 1000},
      {"smaller maximum", {}, LogicalSize{640, 480}, 1.0, 640, 480},
      {"minimum over maximum", LogicalSize{900, 700}, LogicalSize{600, 400}, 1.0, 900, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowDescription d;
    d.min_inner_size = c.min;
    d.max_inner_size = c.max;
    const PhysicalSize size = initial_inner_size(d, c.scale);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
  WindowDescription d;
  d.min_inner_size = LogicalSize{1000, 700};
  const PhysicalPoint p = centred_position(PhysicalRect{0, 0, 1920, 1040}, initial_inner_size(d, 1.0));
  EXPECT_EQ(p.x, 460);
  EXPECT_EQ(p.y, 170);
}

// The overflow rule against work areas: each dimension that passes the work
// area less the margin is brought back to it, the inner size shrinking by the
// same number of pixels, never below 0.
TEST(GeometryTest, OverflowRuleKeepsTheWindowInsideTheWorkArea) {
  struct Case {
    const char* name;
    PhysicalRect work_area;
    WindowSizes window;
    PhysicalSize margin;
    WindowSizes fitted;
  };
  const Case cases[] = {
      {"fits: unchanged", {0, 0, 1920, 1040}, {{960, 580}, {960, 580}}, {0, 0}, {{960, 580}, {960, 580}}},
      {"exactly the work area", {0, 0, 1280, 720}, {{1280, 720}, {1280, 720}}, {0, 0}, {{1280, 720}, {1280, 720}}},
      {"too wide and too tall", {0, 0, 1280, 720}, {{1920, 1080}, {1920, 1080}}, {0, 0}, {{1280, 720}, {1280, 720}}},
      {"with a margin", {0, 0, 1280, 720}, {{1920, 1080}, {1920, 1080}}, {20, 30}, {{1260, 690}, {1260, 690}}},
      {"the margin alone makes it pass",
       {0, 0, 1000, 800},
       {{990, 700}, {990, 700}},
       {20, 0},
       {{980, 700}, {980, 700}}},
      {"only the height passes", {0, 40, 1920, 1000}, {{960, 1200}, {960, 1200}}, {0, 0}, {{960, 1000}, {960, 1000}}},
      // A framed window: the frame is kept, the client area gives way.
      {"framed", {0, 0, 1280, 720}, {{1000, 720}, {1016, 759}}, {0, 0}, {{1000, 681}, {1016, 720}}},
      {"frame larger than the allowed size", {0, 0, 1280, 20}, {{100, 100}, {116, 139}}, {0, 0}, {{100, 0}, {116, 20}}},
      // The work area's origin plays no part; only its size.
      {"second monitor left of the primary",
       {-1920, 0, 1920, 1040},
       {{2000, 500}, {2000, 500}},
       {0, 0},
       {{1920, 500}, {1920, 500}}},
      {"margin larger than the work area", {0, 0, 800, 600}, {{400, 300}, {400, 300}}, {900, 700}, {{0, 0}, {0, 0}}},
      {"largest margin", {0, 0, 800, 600}, {{400, 300}, {400, 300}}, {2147483647, 0}, {{0, 300}, {0, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowSizes fitted = fit_in_work_area(c.window, c.work_area, c.margin);
    EXPECT_EQ(fitted.inner.width, c.fitted.inner.width);
    EXPECT_EQ(fitted.inner.height, c.fitted.inner.height);
    EXPECT_EQ(fitted.outer.width, c.fitted.outer.width);
    EXPECT_EQ(fitted.outer.height, c.fitted.outer.height);
  }
}

}  // namespace
}  // namespace skelvane::shell
