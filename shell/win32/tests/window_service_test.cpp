// The window and webview page calls against real Win32 windows (under Wine in
// CI): the host's windows are made with a web view engine that draws nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include "shell/core/app.h"
#include "shell/core/tests/service_call.h"
#include "shell/core/window_service.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/tests/blank_engine.h"

namespace skelvane::shell::win32 {
namespace {

using bridge::Json;

// Like the configured main window: frameless, resizable, centred.
WindowDescription frameless(std::string label) {
  // Builds a frameless, centred window 960x580 with a minimum of 760x500.
  WindowDescription d;
  d.label = std::move(label);
  d.inner_size = LogicalSize{960, 580};
  d.min_inner_size = LogicalSize{760, 500};
  d.center = true;
  d.decorations = false;
  return d;
}

using shell::testing_calls::Answer;

class Win32WindowService : public ::testing::Test {
 protected:
  // The window and webview services are made from the app, which is built before them as declared;
  // the engine comes first of all.
  Win32WindowService()
      : host(create_event_loop(EventLoopAttributes{}), HostSettings{L"com.skelvane.desktop", &engine}),
        app(host),
        window(make_window_service(app)),
        webview(make_webview_service(app)) {
    host.webview_state().runtime_installed = true;
  }
  ~Win32WindowService() override {
    // Gone before the application, so no window reports to it afterwards.
    for (const auto& w : app.windows()) (void)app.window_op(w.window_label, WindowOp::of(WindowOpKind::Destroy));
  }

  // Fails the test when the service does not take the operation; from names the calling window.
  Answer call(bridge::Service& service, std::string op, Json args = Json::object(), std::string from = "main") {
    Answer answer = shell::testing_calls::call_service(service, op, std::move(args), std::move(from));
    EXPECT_TRUE(answer.taken) << op;
    return answer;
  }
  // Calls the window service and expects a value. On an error it prints the message and returns a
  // null Json.
  Json ok(std::string op, Json args = Json::object()) {
    Answer a = call(window, op, std::move(args));
    EXPECT_TRUE(a.value.has_value()) << op << ": " << a.error.value_or("");
    return a.value.value_or(Json());
  }
  // Runs fifty rounds of draining the queue then sleeping 5 ms, about 250 ms in all, so posted
  // messages such as a close get handled.
  void pump() {
    MSG msg;
    for (int i = 0; i < 50; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(5);
    }
  }

  BlankEngine engine;
  Win32Host host;
  Application app;
  bridge::Service window;
  bridge::Service webview;
};

TEST_F(Win32WindowService, SizeCentreAndQueriesAgreeWithTheSystem) {
  ASSERT_TRUE(app.build_webview_window(frameless("main")).ok());
  HWND hwnd = host.native_window("main");
  ASSERT_NE(hwnd, nullptr);

  // set_size sets the client size; the client rectangle checks below confirm 800x640.
  ok("set_size", {{"width", 800}, {"height", 640}});
  ok("center");
  RECT rc{}, client{};
  GetWindowRect(hwnd, &rc);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 640);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info));
  const RECT& work = info.rcWork;
  // The window is centred in the work area with integer division: a work area spanning 0..1920
  // gives (1920-800)/2 = 560.
  EXPECT_EQ(rc.left, (work.right - work.left - 800) / 2 + work.left);
  EXPECT_EQ(rc.top, (work.bottom - work.top - 640) / 2 + work.top);

  EXPECT_EQ(ok("inner_size"), (Json{{"width", 800}, {"height", 640}}));
  // Inner and outer sizes are equal because the window is frameless.
  EXPECT_EQ(ok("outer_size"), (Json{{"width", 800}, {"height", 640}})) << "frameless: no frame around the client area";
  EXPECT_EQ(ok("inner_position"), (Json{{"x", rc.left}, {"y", rc.top}}));
  EXPECT_EQ(ok("outer_position"), (Json{{"x", rc.left}, {"y", rc.top}}));
  EXPECT_EQ(ok("scale_factor"), 1.0);
  EXPECT_EQ(ok("title"), "Skelvane");  // the description's default
  EXPECT_EQ(ok("is_decorated"), false);
  EXPECT_EQ(ok("is_resizable"), true);
  EXPECT_EQ(ok("is_maximizable"), true);
  EXPECT_EQ(ok("is_minimizable"), true);
  EXPECT_EQ(ok("is_closable"), true);
  EXPECT_EQ(ok("is_enabled"), true);
  EXPECT_EQ(ok("is_always_on_top"), false);
  EXPECT_EQ(ok("is_visible"), true);
  Json theme = ok("theme");
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme.dump();
  // The web view fills the client area, so its size is the window's inner size.
  EXPECT_EQ(call(webview, "webview_size").value, (Json{{"width", 800}, {"height", 640}}));

  Json monitors = ok("available_monitors");
  ASSERT_FALSE(monitors.empty());
  // Both the primary and the current monitor are expected to be the first entry in
  // available_monitors.
  EXPECT_EQ(ok("primary_monitor"), monitors[0]);
  EXPECT_EQ(ok("current_monitor"), monitors[0]);
  EXPECT_EQ(ok("monitor_from_point", {{"x", rc.left + 1}, {"y", rc.top + 1}}), monitors[0]);
  // Below the minimum size the window stops at it.
  ok("set_size", {{"width", 400}, {"height", 300}});
  GetClientRect(hwnd, &client);
  // Asking for 400x300 is clamped to the minimum of 760x500.
  EXPECT_EQ(client.right, 760);
  EXPECT_EQ(client.bottom, 500);

  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  // The cursor position is reported as floating-point numbers.
  EXPECT_EQ(ok("cursor_position"), (Json{{"x", double(cursor.x)}, {"y", double(cursor.y)}}));
}

TEST_F(Win32WindowService, MinimiseMaximiseAndTheirQueries) {
  ASSERT_TRUE(app.build_webview_window(frameless("main")).ok());
  HWND hwnd = host.native_window("main");
  ok("minimize");
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(ok("is_minimized"), true);
  ok("unminimize");
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(ok("is_minimized"), false);
  ok("maximize");
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_EQ(ok("is_maximized"), true);
  ok("toggle_maximize");
  EXPECT_FALSE(IsZoomed(hwnd));
  ok("toggle_maximize");
  EXPECT_TRUE(IsZoomed(hwnd));
  ok("unmaximize");
  EXPECT_FALSE(IsZoomed(hwnd));
  // Fullscreen is checked only through the query, not through a window state of the system.
  ok("set_fullscreen", {{"fullscreen", true}});
  EXPECT_EQ(ok("is_fullscreen"), true);
  ok("set_fullscreen", {{"fullscreen", false}});
  EXPECT_EQ(ok("is_fullscreen"), false);
}

TEST_F(Win32WindowService, LabelReachesAnotherWindowAndCloseAsksFirst) {
  ASSERT_TRUE(app.build_webview_window(frameless("main")).ok());
  WindowDescription game = frameless("game");
  // The game window can be neither closed nor maximised, and the queries below see that through
  // label.
  game.closable = false;
  game.maximizable = false;
  ASSERT_TRUE(app.build_webview_window(game).ok());
  HWND hwnd = host.native_window("game");
  EXPECT_EQ(ok("is_closable", {{"label", "game"}}), false);
  EXPECT_EQ(ok("is_maximizable", {{"label", "game"}}), false);
  // The drag-region toggle does not maximise a window that cannot be
  // maximised, and leaves one of fixed size as it is.
  ASSERT_TRUE(app.window_op("game", WindowOp::of(WindowOpKind::ToggleMaximize)).ok());
  // The toggle leaves a window that cannot be maximised as it was.
  EXPECT_FALSE(IsZoomed(hwnd));
  WindowDescription fixed = frameless("fixed");
  fixed.resizable = false;
  ASSERT_TRUE(app.build_webview_window(fixed).ok());
  // An explicit maximize works on a window of fixed size, and a toggle afterwards leaves it
  // maximised.
  ok("maximize", {{"label", "fixed"}});
  EXPECT_TRUE(IsZoomed(host.native_window("fixed")));
  ASSERT_TRUE(app.window_op("fixed", WindowOp::of(WindowOpKind::ToggleMaximize)).ok());
  EXPECT_TRUE(IsZoomed(host.native_window("fixed")));
  // Destroyed so that get_all_windows lists only main and game.
  ASSERT_TRUE(app.window_op("fixed", WindowOp::of(WindowOpKind::Destroy)).ok());
  ok("minimize", {{"label", "game"}});
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(IsIconic(host.native_window("main")));
  EXPECT_EQ(ok("get_all_windows"), (Json{"main", "game"}));

  // Closing asks the application first: a listener could keep it open.
  int asked = 0;
  // Returning true keeps the window open: true only on the first ask about game, so the first
  // close is blocked and the second goes through.
  app.set_close_check([&asked](std::string_view label) {
    ++asked;
    return label == "game" && asked == 1;
  });
  ok("close", {{"label", "game"}});
  // The close runs through the message queue, so it takes effect only once the queue is pumped.
  pump();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(IsWindow(hwnd)) << "the close check kept it";
  ok("close", {{"label", "game"}});
  pump();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(ok("get_all_windows"), (Json{"main"}));
  // A label that no longer exists yields this exact error text.
  EXPECT_EQ(call(window, "inner_size", {{"label", "game"}}).error, "window with label `game` not found");
}

}  // namespace
}  // namespace skelvane::shell::win32
