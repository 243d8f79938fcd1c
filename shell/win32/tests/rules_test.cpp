// Pure rules of the Windows host; these run in both builds. In the Windows
// build the command-line cases are also checked against the system's own
// splitter where the two are meant to agree.
#include "shell/win32/rules/browser_arguments.h"
#include "shell/links/command_line.h"
#include "shell/win32/rules/geometry.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <string>
#include <vector>

namespace skelvane::shell::win32 {
namespace {

// One line for the splitter and the arguments it must give, with the program name first.
struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> expected;
  // Where the system splitter differs, the case is not compared: it ends
  // the program at a closing quote (ours goes on to the next blank), and it
  // ends a quoted part after a doubled quote (ours stays inside).
  bool system_agrees;
};

// Outside quotes, backslashes are literal unless a quote follows. 2n backslashes before a quote
// give n backslashes and the quote toggles quoting, so `\\"x y"` gives `\x y`. 2n+1 backslashes
// give n backslashes and a literal quote. The program name takes backslashes literally and only
// toggles on quotes. A leading blank gives an empty program name. An unclosed quote runs to the
// end of the line.
const SplitCase kSplitCases[] = {
    {L"prog", {L"prog"}, true},
    {L"prog a b", {L"prog", L"a", L"b"}, true},
    {L"\"C:\\Program Files\\x.exe\" skelvane://open", {L"C:\\Program Files\\x.exe", L"skelvane://open"}, true},
    {L"C:\\dir\\x.exe", {L"C:\\dir\\x.exe"}, true},
    {L"\"C:\\dir\\\\\" a", {L"C:\\dir\\\\", L"a"}, true},
    {L"\"C:\\my dir\"\\x.exe a", {L"C:\\my dir\\x.exe", L"a"}, false},
    {L"\"C:\\dir\\\"x.exe b", {L"C:\\dir\\x.exe", L"b"}, false},
    {L"p\t a\tb  ", {L"p", L"a", L"b"}, true},
    {L" a", {L"", L"a"}, true},
    {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}, true},
    {L"p a\\\\", {L"p", L"a\\\\"}, true},
    {L"p \\\"x", {L"p", L"\"x"}, true},
    {L"p \\\\\"x y\"", {L"p", L"\\x y"}, true},
    {L"p \\\\\\\"x", {L"p", L"\\\"x"}, true},
    {L"p \\\\\\\\\"a b\"", {L"p", L"\\\\a b"}, true},
    {L"p \"b c\"d e", {L"p", L"b cd", L"e"}, true},
    {L"p \"\"", {L"p", L""}, true},
    {L"p \"\" \"\"", {L"p", L"", L""}, true},
    {L"p \"a \"\"b\"\" c\"", {L"p", L"a \"b\" c"}, false},
    {L"p \"a\"\"b\"", {L"p", L"a\"b"}, true},
    {L"p \"open b", {L"p", L"open b"}, true},
    {L"p \"a\\\"b\"", {L"p", L"a\"b"}, true},
    {L"p skelvane://join?id=1&x=\"2\"", {L"p", L"skelvane://join?id=1&x=2"}, true},
};

// The executable path is only used for an empty line, so a dummy is passed here.
TEST(CommandLineSplit, FollowsTheArgumentRules) {
  for (const auto& c : kSplitCases) {
    EXPECT_EQ(split_command_line(c.line, L"C:\\unused.exe"), c.expected)
        << "line: " << testing::PrintToString(std::wstring(c.line));
  }
}

// An empty line gives a single element, the executable path as passed, even when that path is
// empty.
TEST(CommandLineSplit, EmptyLineGivesTheExecutablePath) {
  EXPECT_EQ(split_command_line(L"", L"C:\\apps\\skelvane.exe"), std::vector<std::wstring>{L"C:\\apps\\skelvane.exe"});
  EXPECT_EQ(split_command_line(L"", L""), std::vector<std::wstring>{L""});
}

#ifdef _WIN32
// CommandLineToArgvW returns one block that LocalFree releases, so the strings are copied into the
// vector first. L"" is passed as the executable path because no case line is empty.
TEST(CommandLineSplit, AgreesWithTheSystemSplitter) {
  for (const auto& c : kSplitCases) {
    if (!c.system_agrees) continue;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> system(argv, argv + count);
    LocalFree(argv);
    EXPECT_EQ(split_command_line(c.line, L""), system) << "line: " << testing::PrintToString(std::wstring(c.line));
  }
}
#endif

// When `additional` is set, it replaces the built switches entirely. The proxy is still checked
// even then, as the ftp case shows.
struct ArgsCase {
  std::optional<std::string> additional;
  std::optional<ProxyParts> proxy;
  std::string expected;  // "" with `error` set for a failure
  bool error = false;
};

// From the cases: only http and socks5 proxies are accepted. The host is copied as written,
// brackets included. An empty port still leaves the trailing colon. A set but empty `additional`
// gives an empty string.
TEST(BrowserArguments, BuildsTheSwitches) {
  const std::string base =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  const ArgsCase cases[] = {
      {std::nullopt, std::nullopt, base},
      {std::nullopt, ProxyParts{"http", "proxy.local", "8888"}, base + " --proxy-server=http://proxy.local:8888"},
      {std::nullopt, ProxyParts{"socks5", "10.0.0.2", ""}, base + " --proxy-server=socks5://10.0.0.2:"},
      {std::nullopt, ProxyParts{"http", "[::1]", ""}, base + " --proxy-server=http://[::1]:"},
      {std::nullopt, ProxyParts{"https", "proxy.local", "8888"}, "", true},
      {std::nullopt, ProxyParts{"socks4", "proxy.local", "1080"}, "", true},
      {std::string("--lang=de"), std::nullopt, "--lang=de"},
      {std::string(""), std::nullopt, ""},
      {std::string("--lang=de"), ProxyParts{"http", "p", "1"}, "--lang=de"},
      {std::string("--lang=de"), ProxyParts{"ftp", "p", "1"}, "", true},
  };
  for (const auto& c : cases) {
    auto got = browser_arguments(c.additional, c.proxy);
    if (c.error) {
      // If the call wrongly succeeds, the message shows the string it built.
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.message(), "Invalid proxy url");
    } else {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(got.value(), c.expected);
    }
  }
}

// Passing false as the third argument drops the autoplay switch.
TEST(BrowserArguments, AutoplayOffLeavesOnlyTheFeatureList) {
  auto got = browser_arguments(std::nullopt, std::nullopt, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
}

// Each host gives two MAP rules, one bare and one with a trailing dot. All rules are joined with
// ", " inside a single quoted switch that begins with a space.
TEST(BrowserArguments, OwnNamesResolveToNothingWithOrWithoutTheTrailingDot) {
  EXPECT_EQ(unresolved_hosts_switch({"ipc.localhost", "own.localhost"}),
            " --host-resolver-rules=\"MAP ipc.localhost ~NOTFOUND, MAP ipc.localhost. ~NOTFOUND,"
            " MAP own.localhost ~NOTFOUND, MAP own.localhost. ~NOTFOUND\"");
}

struct PlacementCase {
  const char* name;
  PlacementRequest request;
  int32_t inner_w, inner_h, x, y;
};

// The main window request: 960x580 inner size, 760x500 minimum, centred in the given work area.
PlacementRequest main_request(PixelRect work, double scale = 1.0) {
  PlacementRequest r;
  r.inner = Extent{960, 580};
  r.min_inner = Extent{760, 500};
  r.scale = scale;
  r.center = true;
  r.work_area = work;
  return r;
}

// Traces: on 1920x1040, x=(1920-960)/2=480 and y=(1040-580)/2=230. With the taskbar on top,
// y=40+230=270. The narrow request is raised to the 760x500 minimum, giving 580,270. The framed
// window centres a 976x611 box, giving 472 and 214.5, truncated to 214. The 701x480 area gives
// -129.5, truncated to -129, and -50. With no size at scale 2, the window is 800x600 physical,
// giving 560,220.
TEST(Placement, CentresInTheWorkArea) {
  auto narrow = main_request({0, 0, 1920, 1040});
  narrow.inner = Extent{600, 400};
  auto framed = main_request({0, 0, 1920, 1040});
  framed.frame_adjust = PixelRect{-8, -31, 8, 8};
  auto too_small = main_request({0, 0, 701, 480});
  auto unsized = main_request({0, 0, 1920, 1040}, 2.0);
  unsized.inner.reset();
  unsized.min_inner.reset();
  const PlacementCase cases[] = {
      {"main on 1920x1040", main_request({0, 0, 1920, 1040}), 960, 580, 480, 230},
      {"taskbar on top", main_request({0, 40, 1920, 1080}), 960, 580, 480, 270},
      {"second monitor left of primary", main_request({-1920, 0, 0, 1040}), 960, 580, -1440, 230},
      {"minimum width used for centring", narrow, 760, 500, 580, 270},
      {"framed window", framed, 960, 611 - 31, 472, 214},
      {"larger than work area truncates towards zero", too_small, 960, 580, -129, -50},
      {"scale 1.5", main_request({0, 0, 2880, 1560}, 1.5), 1440, 870, 720, 345},
      {"no size: 800x600 physical", unsized, 800, 600, 560, 220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p = compute_placement(c.request);
    EXPECT_EQ(p.inner_width, c.inner_w);
    EXPECT_EQ(p.inner_height, c.inner_h);
    ASSERT_TRUE(p.x && p.y);
    EXPECT_EQ(*p.x, c.x);
    EXPECT_EQ(*p.y, c.y);
    // The logical position is the physical one divided by the scale.
    EXPECT_DOUBLE_EQ(*p.logical_x, c.x / c.request.scale);
  }
}

// The outer height adds only the top excess (580+31). The width stays 960, and the side excesses
// 8+8 become the shadow width.
TEST(Placement, FramedOuterSizeAndShadow) {
  auto r = main_request({0, 0, 1920, 1040});
  r.frame_adjust = PixelRect{-8, -31, 8, 8};
  Placement p = compute_placement(r);
  EXPECT_EQ(p.outer_height, 611);
  EXPECT_EQ(p.outer_width, 960);
  EXPECT_EQ(p.shadow_width, 16);
}

// Without centring no position is set. The inner size is clamped to the work area less the margin,
// counted once per axis: 1280-20=1260 and 720-30=690.
TEST(Placement, PreventOverflowShrinksToTheWorkArea) {
  struct Case {
    PhysicalSize margin;
    int32_t w, h;
  };
  for (auto c : {Case{{0, 0}, 1280, 720}, Case{{20, 30}, 1260, 690}}) {
    PlacementRequest r;
    r.inner = Extent{1920, 1080};
    r.prevent_overflow_margin = c.margin;
    r.work_area = {0, 0, 1280, 720};
    Placement p = compute_placement(r);
    EXPECT_EQ(p.inner_width, c.w);
    EXPECT_EQ(p.inner_height, c.h);
    EXPECT_EQ(p.outer_width, c.w);
    EXPECT_FALSE(p.x.has_value());
  }
  // A framed window shrinks its inner size by the frame's excess.
  PlacementRequest r;
  r.inner = Extent{1000, 720};
  r.frame_adjust = PixelRect{-8, -31, 8, 8};
  r.prevent_overflow_margin = PhysicalSize{0, 0};
  r.work_area = {0, 0, 1280, 720};
  Placement p = compute_placement(r);
  // The 720-pixel-high area holds the 611-style outer frame, so the inner height is 720-31.
  EXPECT_EQ(p.inner_height, 720 - 31);
  EXPECT_EQ(p.outer_height, 720);
  EXPECT_EQ(p.inner_width, 1000);
}

// The rect's right and bottom are exclusive. With 8-pixel borders, x 100..107 is left and 108 is
// inside. On the right, 492..499 is the edge and 491 is inside. Corners take both edges. With the
// last flag true, every point reports kHitTop.
TEST(ResizeEdges, ClassifiesRingPoints) {
  const PixelRect rc{100, 100, 500, 400};
  struct Case {
    int32_t x, y;
    int expected;
  };
  const Case cases[] = {
      {100, 200, kHitLeft},       {107, 200, kHitLeft},        {108, 200, kHitTransparent},
      {499, 200, kHitRight},      {492, 200, kHitRight},       {491, 200, kHitTransparent},
      {300, 100, kHitTop},        {300, 107, kHitTop},         {300, 399, kHitBottom},
      {300, 392, kHitBottom},     {100, 100, kHitTopLeft},     {499, 100, kHitTopRight},
      {100, 399, kHitBottomLeft}, {499, 399, kHitBottomRight}, {300, 250, kHitTransparent},
      {50, 250, kHitLeft},  // left of the window still counts as the left edge
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_resize_point(c.x, c.y, rc, 8, 8, false), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(classify_resize_point(c.x, c.y, rc, 8, 8, true), kHitTop) << c.x << "," << c.y;
  }
  // Too narrow or too low for two separate edges: opposite edges overlap.
  EXPECT_EQ(classify_resize_point(5, 50, PixelRect{0, 0, 10, 100}, 8, 8, false), kHitTransparent);
  // A 10-pixel dimension is under twice the 8-pixel border, so no edge is reported there.
  EXPECT_EQ(classify_resize_point(50, 5, PixelRect{0, 0, 100, 10}, 8, 8, false), kHitTransparent);
}

// The hole is the rect inset by the borders. With the flag set, the hole keeps the full width and
// the bottom, leaving only the top 8-pixel band outside it.
TEST(ResizeEdges, RegionHole) {
  EXPECT_EQ(resize_region_hole(960, 580, 8, 8, false), (PixelRect{8, 8, 952, 572}));
  EXPECT_EQ(resize_region_hole(960, 580, 8, 8, true), (PixelRect{0, 8, 960, 580}));
}

}  // namespace
}  // namespace skelvane::shell::win32
