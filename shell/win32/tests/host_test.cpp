// The Windows host against the real system (under Wine in CI): icon, paths,
// event loop, native windows with their resize edges, the runtime dialog and
// the start-up threads.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <thread>
#include <vector>

#include "shell/core/app.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/native_window.h"
#include "shell/win32/host/paths.h"
#include "config/app_context.h"
#include "shell/core/definition.h"
#include "shell/win32/host/startup.h"
#include "platform/common/windows_text.h"
#include "shell/win32/host/webview_host.h"
#include "shell/win32/links/url_scheme.h"
#include "shell/win32/tests/dialog_closer.h"

namespace skelvane::shell::win32 {
namespace {

// `main` as the built-in configuration defines it.
WindowDescription builtin_main_window() {
  // An empty asset table is enough here: only the built-in configuration's window list and page
  // URL are read.
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  for (const auto& def : context.built_in_config.window_list) {
    // Takes the first "main" definition that converts. A definition that fails to convert is
    // skipped, and with none left the default description is returned.
    if (def.label != "main") continue;
    auto d = description_from_definition(def, context.built_in_config.page_url);
    if (d.ok()) return std::move(d.value());
  }
  return WindowDescription{};
}

// Windows paths compare case-insensitively, so both sides of each path check are lowered.
std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// --- icon ---------------------------------------------------------------

TEST(ExecutableIcon, LoadsTheRequestedSize) {
  for (int size : {256, 48, 16}) {
    // Each size must come back with exactly that width and height and four bytes per pixel.
    auto image = load_executable_icon(size, size);
    ASSERT_TRUE(image.ok()) << image.message();
    EXPECT_EQ(image->width, static_cast<uint32_t>(size));
    EXPECT_EQ(image->height, static_cast<uint32_t>(size));
    EXPECT_EQ(image->rgba.size(), static_cast<size_t>(size) * size * 4);
  }
  // 256 * 256 * 4 = 262144 bytes.
  EXPECT_EQ(load_executable_icon(256, 256)->rgba.size(), 262144u);
}

TEST(ExecutableIcon, RejectsSizesBelowOne) {
  // Zero and negative values are each rejected on either axis, down to the smallest int32.
  for (auto [w, h] : {std::pair{0, 256}, std::pair{256, 0}, std::pair{-1, -1}, std::pair{INT32_MIN, 1}}) {
    auto image = load_executable_icon(w, h);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.message(), "width and height must be between 1 and i32::MAX");
  }
}

TEST(ExecutableIcon, KeepsItsOwnAlpha) {
  // The client's icon has real alpha: transparent corners, an opaque middle.
  auto image = load_executable_icon(256, 256);
  ASSERT_TRUE(image.ok());
  bool some_transparent = false, some_opaque = false;
  // Starting at index 3 and stepping by 4 visits the alpha byte of each RGBA pixel.
  for (size_t i = 3; i < image->rgba.size(); i += 4) {
    some_transparent |= image->rgba[i] == 0;
    some_opaque |= image->rgba[i] == 255;
  }
  EXPECT_TRUE(some_transparent);
  EXPECT_TRUE(some_opaque);
}

HWND plain_window() {
  // The static initialiser registers the class once per process, and later calls reuse its result.
  // DefWindowProcW gives the window no behaviour of its own.
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkelvaneTestPlain";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, L"SkelvaneTestPlain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST(WindowIcon, PixelsReachTheWindowInOrder) {
  HWND window = plain_window();
  ASSERT_NE(window, nullptr);
  // Red, green, blue, alpha per pixel: a 2 x 2 image of four colours.
  IconPixels image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 128}};
  // On success the result is the icon handle that the window now shows. It is compared with what
  // WM_GETICON reports for the big icon.
  auto icon = set_window_icon(window, image);
  ASSERT_TRUE(icon.ok()) << icon.message();
  auto shown = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  ASSERT_EQ(shown, icon.value());
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(shown, &info));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 2;
  // A negative height asks GetDIBits for top-down rows, so the bytes come back in the image's own
  // row order.
  bi.bmiHeader.biHeight = -2;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  uint8_t bgra[16] = {};
  HDC dc = CreateCompatibleDC(nullptr);
  // GetDIBits returns the number of scan lines it copied, here both rows.
  ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, 2, bgra, &bi, DIB_RGB_COLORS), 2);
  DeleteDC(dc);
  // GetIconInfo hands out bitmaps that the caller deletes.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // These are the input bytes with red and blue swapped per pixel. The red first pixel (255, 0, 0)
  // reads as 0, 0, 255, and the half-transparent last pixel keeps 10, 20, 30 unscaled by its
  // alpha.
  const uint8_t expected[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 30, 20, 10, 128};
  EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 16), std::vector<uint8_t>(expected, expected + 16));

  // A bad image leaves the window's icon as it was.
  EXPECT_FALSE(set_window_icon(window, IconPixels{2, 2, {1, 2, 3}}).ok());
  // Three bytes for a 2 x 2 image are refused, and the icon shown before stays in place.
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), shown);
  // apply_window_icon replaces the test icon, and release_window_icon runs before the window is
  // destroyed.
  apply_window_icon(window);
  EXPECT_NE(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), shown);
  release_window_icon(window);
  DestroyWindow(window);
}

// --- paths --------------------------------------------------------------

TEST(ExecutablePath, IsTheFinalExtendedLengthPath) {
  auto path = current_executable_path();
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_EQ(path->rfind(L"\\\\?\\", 0), 0u) << narrow(*path);
  EXPECT_TRUE(lower(*path).ends_with(L"\\win32_host_test.exe")) << narrow(*path);
  EXPECT_NE(GetFileAttributesW(path->c_str()), INVALID_FILE_ATTRIBUTES);
  auto plain = module_file_name();
  ASSERT_TRUE(plain.ok());
  // substr(4) drops the four-character prefix, so the rest must equal the plain module file name
  // apart from case.
  EXPECT_EQ(lower(path->substr(4)), lower(*plain));
}

TEST(DataFolder, IsTheLocalAppDataFolderWithTheIdentifier) {
  auto folder = local_data_folder(L"com.skelvane.desktop");
  ASSERT_TRUE(folder.has_value());
  wchar_t env[MAX_PATH] = L"";
  // GetEnvironmentVariableW returns the value's length, or 0 when the variable is unset.
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", env, MAX_PATH), 0u);
  EXPECT_EQ(lower(*folder), lower(std::wstring(env) + L"\\com.skelvane.desktop"));
}

TEST(CommandLine, ReadsThisProcess) {
  auto args = read_command_line();
  ASSERT_FALSE(args.empty());
  // Both endings are accepted because the program part of the command line is kept as it was
  // written.
  EXPECT_TRUE(lower(args[0]).ends_with(L"win32_host_test.exe") || lower(args[0]).ends_with(L"win32_host_test"))
      << narrow(args[0]);
}

// --- event loop ---------------------------------------------------------

TEST(EventLoop, HasAnInvisibleZeroSizeWindow) {
  auto loop = create_event_loop(EventLoopAttributes{});
  HWND w = loop->window();
  ASSERT_NE(w, nullptr) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), 0x080800A0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & 0x90000000u, 0x90000000u);
  // A zero-size window with neither a caption nor the child style.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & (WS_CAPTION | WS_CHILD), 0u);
  RECT rc{};
  GetWindowRect(w, &rc);
  EXPECT_EQ(rc.right - rc.left, 0);
  EXPECT_EQ(rc.bottom - rc.top, 0);
  // No web-view loader in the test prefix: no runtime.
  EXPECT_FALSE(loop->runtime_installed());
}

TEST(EventLoop, RegistersMouseAndKeyboardForItsWindow) {
  auto loop = create_event_loop(EventLoopAttributes{});
  UINT count = 0;
  // The first call, with no buffer, only reports the count, and the second call fills a vector of
  // that size.
  GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE));
  std::vector<RAWINPUTDEVICE> devices(count);
  ASSERT_EQ(GetRegisteredRawInputDevices(devices.data(), &count, sizeof(RAWINPUTDEVICE)), count);
  int seen = 0;
  for (const auto& d : devices) {
    // Usage page 1 with usages 2 and 6 are the generic-desktop mouse and keyboard. Without
    // RIDEV_INPUTSINK the window gets their input only while it is in the foreground.
    if (d.usUsagePage == 1 && (d.usUsage == 2 || d.usUsage == 6)) {
      ++seen;
      EXPECT_EQ(d.hwndTarget, loop->window());
      EXPECT_EQ(d.dwFlags & RIDEV_INPUTSINK, 0u);
    }
  }
  EXPECT_EQ(seen, 2);
}

TEST(EventLoop, WakesFromOtherThreadsAndTimers) {
  auto loop = create_event_loop(EventLoopAttributes{});
  int wakes = 0;
  loop->set_wake_handler([&] { ++wakes; });
  // The other thread is joined before pumping, so the wake is already queued and the loop runs
  // only until the handler counts it.
  std::thread([&] { loop->wake(); }).join();
  MSG msg;
  while (wakes == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(wakes, 1);
  // A deadline 10 ms ahead. GetMessageW blocks until the timer's wake arrives.
  loop->wake_at(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  while (wakes == 1 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(wakes, 2);
}

TEST(EventLoopDeathTest, MustBeCreatedOnTheMainThread) {
  // Creating the loop off the main thread must end the process with this exit code and print the
  // message, so it runs as a death test.
  EXPECT_EXIT(std::thread([] { (void)create_event_loop(EventLoopAttributes{}); }).join(),
              ::testing::ExitedWithCode(static_cast<int>(0xC0000409u)),
              "event loop must be created on the main thread");
}

// The host with the portable application: the loop, the queue, exit codes.
TEST(Host, RunsQueuedWorkInOrderAndEndsWithTheRequestedCode) {
  Win32Host host(create_event_loop(EventLoopAttributes{}), HostSettings{});
  Application app(host);
  std::vector<int> order;
  std::thread worker;
  // run calls the start callback and then runs the loop until an exit is requested. The worker
  // queues five tasks and then asks for code 7, and the test expects all five to run on the main
  // thread, in order, before the loop ends.
  int code = app.run([&](Application& a) {
    worker = std::thread([&a, &order] {
      for (int i = 0; i < 5; ++i) (void)a.run_on_main([&order, i] { order.push_back(i); });
      a.request_exit(7);
    });
  });
  // The worker captures `order` by reference, so it is joined before the checks read it.
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(app.loop_ended());
}

// --- native windows -----------------------------------------------------

struct NativeWindowTest : ::testing::Test {
  // Every result is recorded, null on failure, so TearDown destroys each window that was made. The
  // helper uses EXPECT because it returns a value.
  HWND make(const WindowDescription& d) {
    auto created = create_native_window(d, NativeWindowOptions{}, NativeWindowEvents{});
    EXPECT_TRUE(created.ok()) << created.message();
    windows.push_back(created.ok() ? created.value() : nullptr);
    return windows.back();
  }
  void TearDown() override {
    for (HWND w : windows)
      if (w) DestroyWindow(w);
  }
  std::vector<HWND> windows;
};

PixelRect primary_work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The point (0, 0) always lies on the primary monitor. rcWork is its work area, used for the
  // size and centring checks.
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return PixelRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

TEST_F(NativeWindowTest, MainIsFramelessAndCentredInTheWorkArea) {
  HWND w = make(builtin_main_window());
  ASSERT_NE(w, nullptr);
  RECT rc{}, client{};
  GetWindowRect(w, &rc);
  GetClientRect(w, &client);
  PixelRect work = primary_work_area();
  EXPECT_EQ(rc.right - rc.left, 960);
  EXPECT_EQ(rc.bottom - rc.top, 580);
  EXPECT_EQ(client.right, 960) << "no frame: the client area is the whole window";
  EXPECT_EQ(client.bottom, 580);
  // Centring puts the left edge at (work width - 960) / 2 + work.left. On a work area 1920 wide
  // starting at 0 this gives 480.
  EXPECT_EQ(rc.left, (work.width() - 960) / 2 + work.left);
  EXPECT_EQ(rc.top, (work.height() - 580) / 2 + work.top);
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  EXPECT_STREQ(cls, kWindowClassName);
  // Exactly these class styles, with nothing more.
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), static_cast<ULONG_PTR>(CS_VREDRAW | CS_HREDRAW | CS_OWNDC));
  EXPECT_EQ(testing::window_text(w), L"Skelvane");
  EXPECT_FALSE(IsWindowVisible(w));
}

TEST_F(NativeWindowTest, MinimumSizeAndBackground) {
  HWND w = make(builtin_main_window());
  MINMAXINFO mm{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  // The minimum tracking size comes from the built-in definition: 760 x 500.
  EXPECT_EQ(mm.ptMinTrackSize.x, 760);
  EXPECT_EQ(mm.ptMinTrackSize.y, 500);

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 960, 580);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Returning 1 reports that the background was erased. Two far-apart pixels show the whole bitmap
  // was filled with the window's colour.
  EXPECT_EQ(SendMessageW(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(5, 6, 8));
  EXPECT_EQ(GetPixel(dc, 959, 579), RGB(5, 6, 8));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(NativeWindowTest, OverflowRuleKeepsTheWindowInTheWorkArea) {
  WindowDescription d = builtin_main_window();
  // A 10000 x 10000 inner size with a zero margin must come out as exactly the work area's size.
  // Centring is off, so only the size is checked.
  d.inner_size = LogicalSize{10000, 10000};
  d.center = false;
  d.prevent_overflow_margin = PhysicalSize{0, 0};
  auto created = create_native_window(d, NativeWindowOptions{}, NativeWindowEvents{});
  ASSERT_TRUE(created.ok());
  windows.push_back(created.value());
  RECT rc{};
  GetWindowRect(created.value(), &rc);
  PixelRect work = primary_work_area();
  EXPECT_EQ(rc.right - rc.left, work.width());
  EXPECT_EQ(rc.bottom - rc.top, work.height());
}

// Whether the system keeps a window's display affinity at all: Wine's calls
// are stubs (setting succeeds and reading gives none).
bool system_keeps_display_affinity(HWND probe) {
  DWORD affinity = WDA_NONE;
  const bool kept = SetWindowDisplayAffinity(probe, WDA_MONITOR) && GetWindowDisplayAffinity(probe, &affinity) &&
                    affinity == WDA_MONITOR;
  // The probe is reset to none, so the owner window stays unprotected for the rest of the test.
  SetWindowDisplayAffinity(probe, WDA_NONE);
  return kept;
}

// The keys the system has an attribute for, read back from the window the
// system made.
TEST_F(NativeWindowTest, DescriptionKeysReachTheNativeWindow) {
  HWND owner = make(builtin_main_window());
  ASSERT_NE(owner, nullptr);

  WindowDescription d = builtin_main_window();
  d.label = "tool";
  d.window_class_name = "SkelvaneToolWindow";
  d.content_protected = true;
  d.no_redirection_bitmap = true;
  d.always_on_bottom = true;
  // The theme is chosen opposite to the system's, so the check below can only pass if the window
  // applies its own theme.
  d.theme = apps_use_dark_theme() ? Theme::Light : Theme::Dark;
  HWND w = make(d);
  ASSERT_NE(w, nullptr);

  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  EXPECT_STREQ(cls, L"SkelvaneToolWindow");
  EXPECT_NE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_NOREDIRECTIONBITMAP, 0);
  DWORD affinity = 0;
  ASSERT_TRUE(GetWindowDisplayAffinity(w, &affinity));
  if (system_keeps_display_affinity(owner)) {
    // Either affinity counts as protected content.
    EXPECT_TRUE(affinity == WDA_EXCLUDEFROMCAPTURE || affinity == WDA_MONITOR) << affinity;
  } else {
    // Where affinity is not kept, a property is recorded instead of a failure.
    RecordProperty("display_affinity", "not kept by this system");
  }
  // The window's own theme, whatever the system's.
  EXPECT_EQ(window_dark_theme(w), *d.theme == Theme::Dark);

  // Below the others, and kept there when something raises it.
  ShowWindow(owner, SW_SHOWNOACTIVATE);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  // GW_HWNDLAST returns the bottom window of w's z-order level, which must be w itself.
  EXPECT_EQ(GetWindow(w, GW_HWNDLAST), w);
  // Raising the window to the top must be undone, leaving it at the bottom again.
  SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(w, GW_HWNDLAST), w);

  // Owned by its parent (an owned window stays above its owner, so it is
  // made apart from the one at the bottom).
  NativeWindowOptions options;
  // An owner passed in the options becomes the new window's owner, which GW_OWNER reads back.
  options.owner = owner;
  WindowDescription owned = builtin_main_window();
  owned.label = "owned";
  auto created = create_native_window(owned, options, NativeWindowEvents{});
  ASSERT_TRUE(created.ok()) << created.message();
  windows.push_back(created.value());
  EXPECT_EQ(GetWindow(created.value(), GW_OWNER), owner);
}

// A class name that is the system's is not taken over: its window procedure
// is not the shell's.
TEST_F(NativeWindowTest, SystemClassNameIsRefused) {
  WindowDescription d = builtin_main_window();
  d.window_class_name = "Button";
  auto created = create_native_window(d, NativeWindowOptions{}, NativeWindowEvents{});
  ASSERT_FALSE(created.ok());
  // The refusal reaches the caller as this exact message.
  EXPECT_EQ(created.message(), "runtime error: failed to create window");
}

// WM_NCHITTEST takes screen coordinates, so client points are converted first.
POINT screen_point(HWND w, int x, int y) {
  POINT p{x, y};
  ClientToScreen(w, &p);
  return p;
}

LRESULT hit(HWND border, POINT p) { return SendMessageW(border, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)); }

TEST_F(NativeWindowTest, ResizeEdgesAnswerHitTests) {
  HWND w = make(builtin_main_window());
  ShowWindow(w, SW_SHOWNOACTIVATE);
  // The checks below expect top-edge mode after this call.
  attach_resize_borders(w, true);
  HWND border = find_resize_border(w);
  ASSERT_NE(border, nullptr);
  attach_resize_borders(w, true);  // a second call adds nothing
  // Searching for another border window after the first one finds none, so the second call created
  // nothing.
  EXPECT_EQ(FindWindowExW(w, border, kResizeBorderClassName, nullptr), nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(border, GWL_STYLE)) & 0xFFFF0000u, 0x54000000u);

  FrameSize f = frame_size(w);
  ASSERT_GT(f.cy, 0);
  // Top-edge mode: only the top strip belongs to the border window, and it
  // resizes from the top everywhere, also at its ends.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // The region is in the border window's own coordinates. Rows above cy are inside it; row cy and
  // the rest of the left side are not.
  ASSERT_NE(GetWindowRgn(border, region), ERROR);
  EXPECT_TRUE(PtInRegion(region, 480, 0));
  EXPECT_TRUE(PtInRegion(region, 0, f.cy - 1));
  EXPECT_FALSE(PtInRegion(region, 480, f.cy));
  EXPECT_FALSE(PtInRegion(region, 0, 300));
  // The strip's two ends give HTTOP too, not corner codes.
  for (POINT client : {POINT{0, 0}, POINT{959, 0}, POINT{480, f.cy - 1}}) {
    EXPECT_EQ(hit(border, screen_point(w, client.x, client.y)), HTTOP) << client.x << "," << client.y;
  }

  // Ring mode, as after a change of the shadow setting.
  SendMessageW(w, kTopEdgeModeMessage, 0, 0);
  // Both the window and its border window are told of the mode change. The 961-wide resize and the
  // message pump that follows make the border window lay out again.
  SendMessageW(border, kTopEdgeModeMessage, 0, 0);
  SetWindowPos(w, nullptr, 0, 0, 961, 580, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  RECT brc{};
  GetClientRect(border, &brc);
  EXPECT_EQ(brc.right, 961) << "the border window follows the client size";
  ASSERT_NE(GetWindowRgn(border, region), ERROR);
  // In ring mode the left and right strips at mid-height belong to the region, and the middle does
  // not.
  EXPECT_TRUE(PtInRegion(region, 0, 300));
  EXPECT_TRUE(PtInRegion(region, 960, 300));
  EXPECT_FALSE(PtInRegion(region, 480, 300));
  struct Case {
    int x, y;
    LRESULT expected;
  };
  // The right strip is x >= 961 - cx, so 960 falls in it. (f.cx, f.cy) is transparent because the
  // left and top strips end just before cx and cy.
  const Case cases[] = {
      {0, 300, HTLEFT},          {960, 300, HTRIGHT},         {480, 0, HTTOP},        {480, 579, HTBOTTOM},
      {0, 0, HTTOPLEFT},         {960, 0, HTTOPRIGHT},        {0, 579, HTBOTTOMLEFT}, {960, 579, HTBOTTOMRIGHT},
      {480, 300, HTTRANSPARENT}, {f.cx, f.cy, HTTRANSPARENT},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(border, screen_point(w, c.x, c.y)), c.expected) << c.x << "," << c.y;

  // A press on an edge is handed to the owner as a press on its frame.
  POINT corner = screen_point(w, 0, 0);
  // The border window answers 0 and posts the press to its owner with the corner's hit code in
  // wParam and the same screen point in lParam.
  EXPECT_EQ(SendMessageW(border, WM_NCLBUTTONDOWN, HTCLIENT, MAKELPARAM(corner.x, corner.y)), 0);
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(HTTOPLEFT));
  EXPECT_EQ(msg.lParam, MAKELPARAM(corner.x, corner.y));

  // Maximised: no resize edges.
  ShowWindow(w, SW_MAXIMIZE);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // When maximised, the border window shrinks to zero size and so takes no hit tests.
  GetWindowRect(border, &brc);
  EXPECT_EQ(brc.right - brc.left, 0);
  EXPECT_EQ(brc.bottom - brc.top, 0);
  ShowWindow(w, SW_RESTORE);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Restoring gives the border window back the client width of 961.
  GetClientRect(border, &brc);
  EXPECT_EQ(brc.right, 961);

  // A window that cannot be resized leaves hit tests to the default.
  SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_SIZEBOX));
  // Without WS_SIZEBOX, even a point on the left edge is answered HTCLIENT.
  EXPECT_EQ(hit(border, screen_point(w, 0, 300)), HTCLIENT);
  DeleteObject(region);
}

// --- web view host ------------------------------------------------------

TEST(MissingRuntimeDialog, Configuration) {
  TASKDIALOGCONFIG c = missing_runtime_dialog_config();
  // Each field is pinned, so any change to the dialog's flags, buttons, icon, text or callback
  // shows up here.
  EXPECT_EQ(c.cbSize, 160u);
  EXPECT_EQ(c.hwndParent, nullptr);
  EXPECT_EQ(c.hInstance, nullptr);
  EXPECT_EQ(c.dwFlags, 0x0009);
  EXPECT_EQ(c.dwCommonButtons, 0x0001);
  EXPECT_STREQ(c.pszWindowTitle, L"Error");
  EXPECT_EQ(c.pszMainIcon, MAKEINTRESOURCEW(0xFFFE));
  EXPECT_EQ(c.pszMainInstruction, nullptr);
  EXPECT_STREQ(c.pszContent,
               L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
               L"<A href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2\">"
               L"https://developer.microsoft.com/en-us/microsoft-edge/webview2</A>\n\n"
               L"You may have it installed on another user account, but it is not available for this one.\n");
  EXPECT_EQ(c.cButtons, 0u);
  EXPECT_EQ(c.pButtons, nullptr);
  EXPECT_EQ(c.pszVerificationText, nullptr);
  EXPECT_EQ(c.pszFooter, nullptr);
  EXPECT_EQ(c.pfCallback, open_dialog_link);
  EXPECT_EQ(c.lpCallbackData, 0);
  EXPECT_EQ(c.cxWidth, 0u);
}

TEST(MissingRuntimeDialog, CallbackKeepsTheDialogOpen) {
  // A link to nothing that can be opened: the failure is ignored.
  for (UINT notification : {0u, 3u, 4u}) {
    // For each of these notifications the callback returns S_OK even though the target cannot be
    // opened, so a failed open does not close the dialog.
    EXPECT_EQ(
        open_dialog_link(nullptr, notification, 0, reinterpret_cast<LPARAM>(L"C:\\no such file.skelvane-test"), 0),
        S_OK);
  }
}

TEST(MissingRuntimeDialog, WebViewCreationShowsItAndFails) {
  HWND window = plain_window();
  WebViewHostState state;
  state.runtime_installed = false;
  state.local_data_folder = L"C:\\data";
  testing::SeenDialog seen;
  // create_webview_native does not return while the dialog is shown, so a second thread watches
  // this process for it and clicks OK.
  std::thread closer([&] { seen = testing::close_error_dialog(GetCurrentProcessId()); });
  WindowDescription d = builtin_main_window();
  auto created = create_webview_native(window, d, state);
  closer.join();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "Could not find the webview runtime, make sure it is installed");
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, L"Error");
  // After the failure, the data folder has no context entry left.
  EXPECT_FALSE(state.contexts.labels(state.local_data_folder).has_value()) << "nothing prepared stays";
  DestroyWindow(window);
}

// The dialog's link is opened through the shell, which wants COM on the
// thread: a thread that never joined an apartment shows the dialog in one.
TEST(MissingRuntimeDialog, IsShownWithComInitialised) {
  // The hook is a captureless lambda, so it reports through thread_local statics. It is installed
  // for the fresh thread only, so these hold that thread's values.
  static thread_local bool seen_dialog = false;
  static thread_local APTTYPE apartment = APTTYPE_CURRENT;
  static thread_local HRESULT asked = E_FAIL;
  std::thread fresh([] {
    HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
          const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
          // Only the first dialog initialisation is recorded, with the apartment the thread is in
          // at that moment.
          if (code == HC_ACTION && message->message == WM_INITDIALOG && !seen_dialog) {
            seen_dialog = true;
            APTTYPEQUALIFIER qualifier{};
            asked = CoGetApartmentType(&apartment, &qualifier);
          }
          return CallNextHookEx(nullptr, code, wparam, lparam);
        },
        nullptr, GetCurrentThreadId());
    HWND window = plain_window();
    WebViewHostState state;
    state.runtime_installed = false;
    std::thread closer([] { (void)testing::close_error_dialog(GetCurrentProcessId()); });
    (void)create_webview_native(window, builtin_main_window(), state);
    closer.join();
    UnhookWindowsHookEx(hook);
    DestroyWindow(window);
    EXPECT_TRUE(seen_dialog);
    EXPECT_EQ(asked, S_OK);
    // Either kind of single-threaded apartment is accepted.
    EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;
  });
  fresh.join();
}

TEST(WebViewHost, AutomationVariableMeansOnlyTrue) {
  struct Case {
    const wchar_t* value;  // null: unset
    bool on;
  };
  // Only the exact lower-case text "true" turns automation on. Other case, padding, "1", empty and
  // unset all leave it off.
  for (auto c : {Case{L"true", true}, Case{L"TRUE", false}, Case{L"true ", false}, Case{L"1", false}, Case{L"", false},
                 Case{L"truer", false}, Case{nullptr, false}}) {
    // The variable name is the one this build reads, as automation_variable reports it.
    SetEnvironmentVariableW(automation_variable().c_str(), c.value);
    EXPECT_EQ(webview_automation_enabled(), c.on) << (c.value ? narrow(c.value) : "unset");
  }
  SetEnvironmentVariableW(automation_variable().c_str(), nullptr);
}

TEST(WebViewHost, ContextsLiveWhileTheyHaveLabels) {
  // Keys are optional folders, and the empty key is kept apart from every folder.
  WebContextStore store;
  const WebContextStore::Key folder = L"C:\\data";
  store.add(folder, "main");
  store.add(folder, "game");
  store.add(std::nullopt, "game");
  // A folder's entry disappears when its last label is removed, while the label kept under the
  // empty key stays.
  store.remove(folder, "main");
  EXPECT_EQ(store.labels(folder), (std::set<std::string>{"game"}));
  store.remove(folder, "game");
  EXPECT_FALSE(store.labels(folder).has_value());
  EXPECT_EQ(store.labels(std::nullopt), (std::set<std::string>{"game"}));
}

TEST(WebViewHost, HostChildWindowAndSettingsReachTheEngine) {
  // The fake engine records what it is given and then refuses, so the test sees the settings
  // without a real web view.
  struct FakeEngine : WebViewEngine {
    WebViewSettings seen;
    HWND host = nullptr, parent = nullptr;
    Result<std::unique_ptr<WebView>> create(HWND host_window, const WebViewSettings& settings) override {
      seen = settings;
      host = host_window;
      parent = GetParent(host_window);
      return Error{"engine says no"};
    }
  } engine;
  HWND window = plain_window();
  WebViewHostState state;
  state.runtime_installed = true;
  state.local_data_folder = L"C:\\data\\com.skelvane.desktop";
  state.engine = &engine;
  WindowDescription d = builtin_main_window();
  auto created = create_webview_native(window, d, state);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "engine says no");
  // With no proxy and autoplay on, the text is the feature switch followed by the autoplay switch.
  EXPECT_EQ(
      engine.seen.browser_arguments,
      L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(engine.seen.data_folder, L"C:\\data\\com.skelvane.desktop");
  EXPECT_FALSE(engine.seen.language.empty());
  ASSERT_NE(engine.host, nullptr);
  EXPECT_EQ(engine.parent, window);
  // The host child window handed to the engine is destroyed when creation fails, and no context is
  // kept for the folder.
  EXPECT_FALSE(IsWindow(engine.host)) << "a failed creation removes its host window";
  EXPECT_FALSE(state.contexts.labels(state.local_data_folder).has_value());

  // An https proxy is refused by browser_arguments before the engine is called.
  d.proxy_url = "https://proxy.local:8888";
  created = create_webview_native(window, d, state);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "Invalid proxy url");
  d.proxy_url = "socks5://10.0.0.2";
  (void)create_webview_native(window, d, state);
  // With no port in the URL, the port part is empty and the switch ends at the colon.
  EXPECT_EQ(engine.seen.browser_arguments.substr(engine.seen.browser_arguments.find(L" --proxy")),
            L" --proxy-server=socks5://10.0.0.2:");
  d.proxy_url = "http://proxy.local:80";
  (void)create_webview_native(window, d, state);
  // Port 80 is http's default, so the URL keeps no port and the switch again ends at the colon.
  EXPECT_TRUE(engine.seen.browser_arguments.ends_with(L" --proxy-server=http://proxy.local:"));
  DestroyWindow(window);
}

// --- start-up threads ---------------------------------------------------

TEST(StartThreads, ConfigurationThreadReservesEightMebibytes) {
  ULONG_PTR low = 0, high = 0;
  std::wstring name;
  constexpr size_t kStack = 8u * 1024u * 1024u;
  auto thread = spawn_thread_with_stack("configuration", kStack, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // GetThreadDescription is looked up by name. Where kernel32 lacks it, the name stays empty and
    // the name check fails.
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (get && SUCCEEDED(get(GetCurrentThread(), &text)) && text) {
      name = text;
      LocalFree(text);
    }
  });
  ASSERT_TRUE(thread.ok()) << thread.message();
  join_thread(thread.value());
  // The thread's stack limits must span exactly the requested reservation, 8 * 1024 * 1024 =
  // 8388608 bytes.
  EXPECT_EQ(high - low, kStack);
  EXPECT_EQ(name, L"configuration");
}

// Two draws in a row must differ.
TEST(StartThreads, RandomDrawsDiffer) { EXPECT_NE(system_random_16(), system_random_16()); }

}  // namespace
}  // namespace skelvane::shell::win32
