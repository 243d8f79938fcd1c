/*
 * Tests for the window and web-view services that an Application builds over a FakeHost. Each test
 * sends page calls through call_service, the way a page would. It then checks either the Answer
 * the responder recorded or what the fake host logged in applied and ops. Query answers are built
 * from the states, monitor_list and cursor that a test sets on the host beforehand. Refused calls
 * must never reach the host. The last test runs the real loop and sends calls from a worker
 * thread.
 */
#include "shell/core/window_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/core/tests/fake_host.h"
#include "shell/core/tests/service_call.h"

namespace skelvane::shell {
namespace {

using bridge::Json;
using fakes::FakeHost;

using testing_calls::Answer;

// Members are built in declaration order: host, then app over host, then the two services over
// app. The initializer list depends on that order.
class WindowServiceTest : public ::testing::Test {
 protected:
  // Every test starts with two windows, "main" then "game". Later list answers depend on this
  // creation order.
  WindowServiceTest() : app(host), window(make_window_service(app)), webview(make_webview_service(app)) {
    for (const char* label : {"main", "game"}) {
      WindowDescription d;
      d.label = label;
      EXPECT_TRUE(app.build_webview_window(d).ok());
    }
  }

  // One call from the page in `from`; the service's answer.
  Answer call(bridge::Service& service, std::string op, Json args = Json::object(), std::string from = "main",
              bool* taken = nullptr) {
    // The Answer holds only what the responder got before the handler returned; taken tells
    // whether the handler accepted the op at all.
    Answer answer = testing_calls::call_service(service, std::move(op), std::move(args), std::move(from));
    // The out pointer is optional; a null pointer drops the taken flag.
    if (taken) *taken = answer.taken;
    return answer;
  }
  Answer win(std::string op, Json args = Json::object(), std::string from = "main") {
    return call(window, std::move(op), std::move(args), std::move(from));
  }

  FakeHost host;
  Application app;
  bridge::Service window;
  bridge::Service webview;
};

// With no label, a control acts on the calling window; a string label picks that window. A null
// label, as in the unmaximize case, counts as no label. Every control answers JSON null and leaves
// exactly one op on the host.
TEST_F(WindowServiceTest, ControlsActOnTheCallingWindowOrTheLabelledOne) {
  struct Case {
    const char* op;
    Json args;
    std::string from;
    std::string label;
    WindowOpKind kind;
  } cases[] = {
      {"center", Json::object(), "main", "main", WindowOpKind::Center},
      {"close", Json::object(), "main", "main", WindowOpKind::Close},
      {"maximize", Json::object(), "game", "game", WindowOpKind::Maximize},
      {"minimize", {{"label", "game"}}, "main", "game", WindowOpKind::Minimize},
      {"set_focus", {{"label", "main"}}, "game", "main", WindowOpKind::Focus},
      {"show", Json::object(), "main", "main", WindowOpKind::Show},
      {"unmaximize", {{"label", nullptr}}, "main", "main", WindowOpKind::Unmaximize},
      {"unminimize", {{"label", "game"}}, "main", "game", WindowOpKind::Unminimize},
  };
  for (const auto& c : cases) {
    // Cleared per case so the size check counts only this case's op.
    host.applied.clear();
    Answer a = win(c.op, c.args, c.from);
    ASSERT_TRUE(a.value.has_value()) << c.op << ": " << a.error.value_or("");
    EXPECT_EQ(*a.value, nullptr);
    ASSERT_EQ(host.applied.size(), 1u) << c.op;
    EXPECT_EQ(host.applied[0].first, c.label) << c.op;
    EXPECT_EQ(host.applied[0].second.kind, c.kind) << c.op;
  }
}

// The width 800.5 reaches the host unrounded as a logical size. set_fullscreen has no label, so it
// acts on main. applied keeps call order.
TEST_F(WindowServiceTest, SizeAndFullscreenCarryTheirArguments) {
  Answer a = win("set_size", {{"width", 800.5}, {"height", 600}, {"label", "game"}});
  ASSERT_TRUE(a.value) << a.error.value_or("");
  a = win("set_fullscreen", {{"fullscreen", true}});
  ASSERT_TRUE(a.value) << a.error.value_or("");
  ASSERT_EQ(host.applied.size(), 2u);
  EXPECT_EQ(host.applied[0].first, "game");
  EXPECT_EQ(host.applied[0].second.kind, WindowOpKind::SetSize);
  EXPECT_EQ(host.applied[0].second.size.width, 800.5);
  EXPECT_EQ(host.applied[0].second.size.height, 600);
  EXPECT_EQ(host.applied[1].second.kind, WindowOpKind::SetFullscreen);
  EXPECT_TRUE(host.applied[1].second.flag);
}

// Errors must match exactly. A size must be above 0 and at most 16384, so 0, -5 and 1e9 are all
// refused. An empty label is looked up and not found, not treated as absent.
TEST_F(WindowServiceTest, BadArgumentsAndUnknownLabelsAreRefusedBeforeTheHost) {
  struct Case {
    const char* op;
    Json args;
    std::string error;
  } cases[] = {
      {"set_size",
       {{"height", 600}},
       "invalid args `width` for command `set_size`: command set_size missing required key width"},
      {"set_size",
       {{"width", "800"}, {"height", 600}},
       "invalid args `width` for command `set_size`: invalid type: string \"800\", expected f64"},
      {"set_size",
       {{"width", 800}, {"height", -5}},
       "invalid args `height` for command `set_size`: invalid value: integer `-5`, expected a logical size above 0 and "
       "at most 16384"},
      {"set_size",
       {{"width", 0}, {"height", 600}},
       "invalid args `width` for command `set_size`: invalid value: integer `0`, expected a logical size above 0 and "
       "at most 16384"},
      {"set_size",
       {{"width", 1e9}, {"height", 600}},
       "invalid args `width` for command `set_size`: invalid value: floating point `1000000000.0`, expected a logical "
       "size above 0 and at most 16384"},
      {"set_fullscreen", Json::object(),
       "invalid args `fullscreen` for command `set_fullscreen`: command set_fullscreen missing required key "
       "fullscreen"},
      {"minimize",
       {{"label", 7}},
       "invalid args `label` for command `minimize`: invalid type: integer `7`, expected a string"},
      {"minimize", {{"label", "nope"}}, "window with label `nope` not found"},
      {"inner_size", {{"label", "nope"}}, "window with label `nope` not found"},
      {"toggle_maximize", {{"label", ""}}, "window with label `` not found"},
      {"monitor_from_point",
       {{"x", 1}},
       "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
  };
  // applied is not cleared between cases, so the final empty check covers every case, the query
  // inner_size included.
  for (const auto& c : cases) {
    Answer a = win(c.op, c.args);
    ASSERT_TRUE(a.error.has_value()) << c.op << " " << c.args.dump();
    EXPECT_EQ(*a.error, c.error);
  }
  EXPECT_TRUE(host.applied.empty());
}

// fail_ops makes the host's apply fail, and its error text reaches the page as is.
TEST_F(WindowServiceTest, HostFailuresReachThePage) {
  host.fail_ops = true;
  Answer a = win("maximize");
  EXPECT_EQ(a.error, "op failed");
}

// Fields left unset keep their WindowState defaults, so minimized, fullscreen and focused answer
// false while decorated, maximizable, closable and enabled answer true. Negative positions and a
// non-ASCII title must come back unchanged.
TEST_F(WindowServiceTest, QueriesAnswerFromTheWindowsState) {
  WindowState s;
  s.inner_x = 480, s.inner_y = -250;
  s.inner_width = 960, s.inner_height = 580;
  s.outer_x = 470, s.outer_y = -260;
  s.outer_width = 980, s.outer_height = 600;
  s.scale_factor = 1.5;
  s.visible = true;
  s.maximized = true;
  s.resizable = false;
  s.minimizable = false;
  s.always_on_top = true;
  s.dark_theme = true;
  s.title = "Skelvane ä";
  host.states["game"] = s;
  struct Case {
    const char* op;
    Json expected;
  } cases[] = {
      {"inner_position", {{"x", 480}, {"y", -250}}},
      {"outer_position", {{"x", 470}, {"y", -260}}},
      {"inner_size", {{"width", 960}, {"height", 580}}},
      {"outer_size", {{"width", 980}, {"height", 600}}},
      {"scale_factor", 1.5},
      {"is_visible", true},
      {"is_maximized", true},
      {"is_minimized", false},
      {"is_fullscreen", false},
      {"is_focused", false},
      {"is_decorated", true},
      {"is_resizable", false},
      {"is_maximizable", true},
      {"is_minimizable", false},
      {"is_closable", true},
      {"is_enabled", true},
      {"is_always_on_top", true},
      {"title", "Skelvane ä"},
      {"theme", "dark"},
  };
  for (const auto& c : cases) {
    Answer a = win(c.op, {{"label", "game"}});
    ASSERT_TRUE(a.value) << c.op << ": " << a.error.value_or("");
    EXPECT_EQ(*a.value, c.expected) << c.op;
  }
  EXPECT_EQ(*win("theme").value, "light");  // main's state is the default one
}

// The service reads the state and sends Unmaximize or Maximize, not ToggleMaximize. resizable
// being false does not stop either one.
TEST_F(WindowServiceTest, ToggleMaximizeGoesByTheState) {
  WindowState s;
  s.maximized = true;
  s.resizable = false;
  host.states["main"] = s;
  ASSERT_TRUE(win("toggle_maximize").value);
  // The test changes the state by hand between calls, so the second call sees maximized as false
  // and asks for Maximize.
  host.states["main"].maximized = false;
  ASSERT_TRUE(win("toggle_maximize").value);
  ASSERT_EQ(host.applied.size(), 2u);
  EXPECT_EQ(host.applied[0].second.kind, WindowOpKind::Unmaximize);
  EXPECT_EQ(host.applied[1].second.kind, WindowOpKind::Maximize);
}

// Both calls act on the caller. internal_toggle_maximize from main carries label "game" but still
// lands on main, and it reaches the host as ToggleMaximize.
TEST_F(WindowServiceTest, DragCallsActOnTheCallingWindow) {
  ASSERT_TRUE(win("start_dragging", Json::object(), "game").value);
  ASSERT_TRUE(win("internal_toggle_maximize", {{"label", "game"}}, "main").value);
  ASSERT_EQ(host.applied.size(), 2u);
  EXPECT_EQ(host.applied[0].first, "game");
  EXPECT_EQ(host.applied[0].second.kind, WindowOpKind::StartDragging);
  EXPECT_EQ(host.applied[1].first, "main");
  EXPECT_EQ(host.applied[1].second.kind, WindowOpKind::ToggleMaximize);
}

// The primary monitor is listed first. An empty name answers null, and the work area nests its own
// position and size.
TEST_F(WindowServiceTest, MonitorsAndThePointer) {
  MonitorInfo primary{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  MonitorInfo right{"", {1920, -200, 2560, 1440}, {1920, -200, 2560, 1400}, 2.0};
  host.monitor_list = {primary, right};
  const Json primary_json = {
      {"name", "DP-1"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  EXPECT_EQ(*win("primary_monitor").value, primary_json);
  Json all = *win("available_monitors").value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], primary_json);
  EXPECT_EQ(all[1]["name"], nullptr);
  EXPECT_EQ(all[1]["position"], (Json{{"x", 1920}, {"y", -200}}));
  EXPECT_EQ(all[1]["scaleFactor"], 2.0);

  // Monitor areas include the left and top edges but not the right edge. 1919.5 falls inside
  // primary, 1920,-200 is the right monitor's corner, and 100,-1 is above primary and left of
  // right, so it answers null.
  EXPECT_EQ((*win("monitor_from_point", {{"x", 1919.5}, {"y", 0}}).value)["name"], "DP-1");
  EXPECT_EQ((*win("monitor_from_point", {{"x", 1920}, {"y", -200}}).value)["scaleFactor"], 2.0);
  EXPECT_EQ(*win("monitor_from_point", {{"x", 100}, {"y", -1}}).value, nullptr);

  // The window's monitor is the one that holds most of it.
  WindowState s;
  s.outer_x = 1800, s.outer_y = 100, s.outer_width = 960, s.outer_height = 580;
  host.states["main"] = s;
  EXPECT_EQ((*win("current_monitor").value)["scaleFactor"], 2.0);
  host.states["main"].outer_x = -5000;
  EXPECT_EQ(*win("current_monitor").value, nullptr);
  // With no monitors, single-monitor queries answer null and the list answers an empty array.
  host.monitor_list.clear();
  EXPECT_EQ(*win("primary_monitor").value, nullptr);
  EXPECT_EQ(*win("available_monitors").value, Json::array());

  // Until the host has a cursor, the query fails. Once set, its coordinates come back as floating
  // point numbers.
  EXPECT_EQ(win("cursor_position").error, "no pointer device");
  host.cursor = PhysicalPosition{12.5, -3};
  EXPECT_EQ(*win("cursor_position").value, (Json{{"x", 12.5}, {"y", -3.0}}));
}

// Windows are listed in creation order. Mobile-only calls are answered with an error, but "hide"
// is not taken by the handler and gets no answer.
TEST_F(WindowServiceTest, WindowListAndMobileOnlyCalls) {
  EXPECT_EQ(*win("get_all_windows").value, (Json{"main", "game"}));
  EXPECT_EQ(win("activity_name").error, "`activity_name` is not available on this platform");
  EXPECT_EQ(win("scene_identifier").error, "`scene_identifier` is not available on this platform");
  // taken starts true so the test can see the handler set it to false.
  bool taken = true;
  Answer a = call(window, "hide", Json::object(), "main", &taken);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(a.answered);
}

// Each web view is listed with the label of the window that holds it.
TEST_F(WindowServiceTest, WebviewCalls) {
  EXPECT_EQ(*call(webview, "get_all_webviews").value,
            (Json{{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "game"}, {"windowLabel", "game"}}}));
  WindowState s;
  s.inner_width = 1600, s.inner_height = 900;
  host.states["game"] = s;
  EXPECT_EQ(*call(webview, "webview_size", Json::object(), "game").value, (Json{{"width", 1600}, {"height", 900}}));
  // No state was set for main here, so its size comes from what the fake host reports by default.
  // The same values appear in the threaded test.
  EXPECT_EQ(*call(webview, "webview_size", {{"label", "main"}}, "game").value, (Json{{"width", 960}, {"height", 0}}));
  EXPECT_EQ(*call(webview, "webview_position").value, (Json{{"x", 0}, {"y", 0}}));
  // The web-view service words an unknown label differently from the window service.
  EXPECT_EQ(call(webview, "webview_position", {{"label", "x"}}).error, "webview with label `x` not found");
  EXPECT_EQ(call(webview, "internal_toggle_devtools").error, "the developer tools are not part of this client");
}

// Page calls arrive on the main thread; a call handled elsewhere still acts
// there: controls are queued in call order, queries wait for the answer.
TEST(WindowServiceThreads, OffTheMainThreadOperationsGoThroughTheQueue) {
  // There is no fixture here. The window is built inside app.run's ready callback, on the loop's
  // thread.
  FakeHost host;
  host.cursor = PhysicalPosition{1.5, 2.5};
  Application app(host);
  bridge::Service window = make_window_service(app);
  std::vector<std::string> results;
  std::thread worker;
  app.run([&](Application& a) {
    WindowDescription d;
    d.label = "main";
    ASSERT_TRUE(a.build_webview_window(d).ok());
    // The worker sends five calls while the loop runs. Each handler returns true even though its
    // reply comes later from the main thread. results must end in call order.
    worker = std::thread([&] {
      for (const char* op : {"minimize", "inner_size", "available_monitors", "cursor_position", "unminimize"}) {
        bridge::PageCall c;
        c.webview = {"main", "main", 1};
        c.cmd = op;
        c.responder = std::make_shared<bridge::Responder>(
            [&results](bridge::PageCallReply r) { results.push_back(std::get<bridge::ReplyJson>(r).text); });
        EXPECT_TRUE(window.handler(c));
      }
      // Asking the loop to exit after the last call lets app.run return.
      a.request_exit(0);
    });
  });
  // The worker is joined before results and ops are read, so its calls have finished.
  worker.join();
  EXPECT_EQ(results,
            (std::vector<std::string>{"null", "{\"height\":0,\"width\":960}", "[]", "{\"x\":1.5,\"y\":2.5}", "null"}));
  // Only the two controls reach the host; the queries add nothing to ops. The number after each
  // label is the op's position in WindowOpKind: Minimize is 3 and Unminimize is 2.
  EXPECT_EQ(host.ops, (std::vector<std::string>{"main:3:", "main:2:"}));
}

}  // namespace
}  // namespace skelvane::shell
