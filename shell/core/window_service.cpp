/*
 * Builds the page-call handlers of the "window" and "webview" services by filling an operation
 * table with lambdas that hold the Application by reference, then turning each table into a
 * service handler. Most window handlers first resolve the target window through target_window and
 * read their arguments with the bridge's readers. They then either take a WindowState snapshot and
 * map it to JSON, or ask the application for a window operation. Monitor replies share
 * monitor_json, and monitor_of_rect and monitor_at pick a monitor by overlap or by point. The
 * Application must outlive both services, since every handler keeps a reference to it.
 */
#include "shell/core/window_service.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "bridge/core/args.h"
#include "bridge/core/operations.h"

namespace skelvane::shell {
namespace {

using bridge::Json;
using bridge::PageCall;

// Larger windows than this are refused: a window system takes sides as
// 16-bit numbers, and beyond them the request would fail on the display.
constexpr double kMaxLogicalSide = 16384;

// The window the call acts on: `label`, else the calling page's window.
Result<std::string> target_window(Application& app, const PageCall& call) {
  // An error from reading the optional argument is passed on unchanged; only an absent label falls
  // back to the calling page's window.
  auto label = bridge::read_optional_argument<std::string>(call.cmd, "label", call.body);
  if (!label.ok()) return label.error();
  std::string name = label->value_or(call.webview.window_label);
  // Checking here lets every handler report a missing window under the name it looked for, before
  // any state is read or changed.
  if (!app.find_webview_window(name)) return Error{"window with label `" + name + "` not found"};
  return name;
}

// A logical side of set_size: positive and within what a window system takes.
Result<double> read_side(const PageCall& call, std::string_view key) {
  auto v = bridge::read_argument<double>(call.cmd, key, call.body);
  if (!v.ok()) return v.error();
  // The negated comparison also rejects NaN, which fails every comparison. For example, 0, -5 and
  // 16385 are refused, while 16384 passes.
  if (!(*v > 0) || *v > kMaxLogicalSide) {
    // The value is read again as raw JSON so that the error message can show it as the page sent
    // it.
    auto raw = bridge::read_argument<Json>(call.cmd, key, call.body);
    const std::string expected = "a logical size above 0 and at most " + std::to_string(int(kMaxLogicalSide));
    return Error{bridge::detail::argument_error(call.cmd, key, bridge::invalid_value(*raw, expected).message)};
  }
  return v;
}

// Maps each state query name to its WindowState field. An unknown name yields JSON null, not an
// error, so it relies on only the names in kStateQueries being registered.
Json plain_state_reply(std::string_view op, const WindowState& s) {
  if (op == "inner_position") return position_json(s.inner_x, s.inner_y);
  if (op == "outer_position") return position_json(s.outer_x, s.outer_y);
  if (op == "inner_size") return size_json(s.inner_width, s.inner_height);
  if (op == "outer_size") return size_json(s.outer_width, s.outer_height);
  if (op == "scale_factor") return s.scale_factor;
  if (op == "is_fullscreen") return s.fullscreen;
  if (op == "is_minimized") return s.minimized;
  if (op == "is_maximized") return s.maximized;
  if (op == "is_focused") return s.focused;
  if (op == "is_decorated") return s.decorated;
  if (op == "is_resizable") return s.resizable;
  if (op == "is_maximizable") return s.maximizable;
  if (op == "is_minimizable") return s.minimizable;
  if (op == "is_closable") return s.closable;
  if (op == "is_visible") return s.visible;
  if (op == "is_enabled") return s.enabled;
  if (op == "is_always_on_top") return s.always_on_top;
  if (op == "title") return s.title;
  if (op == "theme") return Json(s.dark_theme ? "dark" : "light");
  return nullptr;
}

// current_monitor is the one query that needs more than the snapshot: it fetches the monitor list,
// and that fetch can fail.
Result<Json> state_reply(std::string_view op, const WindowState& s, Application& app) {
  if (op != "current_monitor") return plain_state_reply(op, s);
  // current_monitor
  auto monitors = app.monitors();
  if (!monitors.ok()) return monitors.error();
  // The outer frame, not the client area, decides the monitor. The unsigned sizes are cast to the
  // signed fields of PhysicalRect.
  PhysicalRect outer{s.outer_x, s.outer_y, static_cast<int32_t>(s.outer_width), static_cast<int32_t>(s.outer_height)};
  const MonitorInfo* m = monitor_of_rect(*monitors, outer);
  // A window that overlaps no monitor gets null rather than an error.
  return m ? monitor_json(*m) : Json(nullptr);
}

// Every name here is registered with the same query handler. A name added here without a branch in
// plain_state_reply would reply null.
constexpr std::string_view kStateQueries[] = {"inner_position",   "outer_position", "inner_size",   "outer_size",
                                              "scale_factor",     "is_fullscreen",  "is_minimized", "is_maximized",
                                              "is_focused",       "is_decorated",   "is_resizable", "is_maximizable",
                                              "is_minimizable",   "is_closable",    "is_visible",   "is_enabled",
                                              "is_always_on_top", "title",          "theme",        "current_monitor"};

// The controls that are one window operation without arguments.
constexpr std::pair<std::string_view, WindowOpKind> kPlainControls[] = {
    {"center", WindowOpKind::Center},         {"close", WindowOpKind::Close},
    {"maximize", WindowOpKind::Maximize},     {"minimize", WindowOpKind::Minimize},
    {"set_focus", WindowOpKind::Focus},       {"show", WindowOpKind::Show},
    {"unmaximize", WindowOpKind::Unmaximize}, {"unminimize", WindowOpKind::Unminimize},
};

// Serves three operations by command name. The monitor list is fetched before the name is checked,
// so a failing fetch fails all three.
Result<Json> monitors_reply(Application& app, const PageCall& call) {
  const std::string_view op = call.cmd;
  auto found = app.monitors();
  if (!found.ok()) return found.error();
  const auto& monitors = *found;
  if (op == "available_monitors") {
    Json out = Json::array();
    for (const auto& m : monitors) out.push_back(monitor_json(m));
    return out;
  }
  // The first monitor in the list is taken as primary; an empty list gives null.
  if (op == "primary_monitor") return monitors.empty() ? Json(nullptr) : monitor_json(monitors.front());
  // monitor_from_point
  auto x = bridge::read_argument<double>(call.cmd, "x", call.body);
  if (!x.ok()) return x.error();
  auto y = bridge::read_argument<double>(call.cmd, "y", call.body);
  if (!y.ok()) return y.error();
  // Where monitors overlap, the first one in list order that holds the point wins.
  const MonitorInfo* m = monitor_at(monitors, *x, *y);
  return m ? monitor_json(*m) : Json(nullptr);
}

// The drag-region script's two calls, always on the calling page's window:
// start_dragging lets the system move it with the mouse; the toggle restores
// a maximised resizable window, else maximises it when it can be maximised,
// and leaves a window that is not resizable alone.
void add_drag_region_operations(bridge::OperationTable& table, Application& app) {
  // Both ignore any `label` argument and act on the caller's own window.
  table.add("start_dragging", [&app](PageCall& call) {
    return bridge::as_json(app.window_op(call.webview.window_label, WindowOp::of(WindowOpKind::StartDragging)));
  });
  table.add("internal_toggle_maximize", [&app](PageCall& call) {
    return bridge::as_json(app.window_op(call.webview.window_label, WindowOp::of(WindowOpKind::ToggleMaximize)));
  });
}

// The state queries and controls act on `label`, else the calling page's window.
void add_window_operations(bridge::OperationTable& table, Application& app) {
  add_drag_region_operations(table, app);

  // One handler is copied into three entries and tells them apart by call.cmd inside
  // monitors_reply.
  auto monitors = [&app](PageCall& call) { return monitors_reply(app, call); };
  for (const char* op : {"available_monitors", "primary_monitor", "monitor_from_point"}) table.add(op, monitors);
  table.add("cursor_position", [&app](PageCall&) -> Result<Json> {
    auto p = app.cursor_position();
    if (!p.ok()) return p.error();
    return Json{{"x", p->x}, {"y", p->y}};
  });
  table.add("get_all_windows", [&app](PageCall&) -> Result<Json> {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w.window_label);
    return labels;
  });
  auto unavailable = [](PageCall& call) -> Result<Json> {
    return Error{"`" + call.cmd + "` is not available on this platform"};
  };
  // Each call fails with its own command name in the message.
  table.add("activity_name", unavailable).add("scene_identifier", unavailable);

  // A single handler shared by all state queries; it resolves the window, takes one state
  // snapshot, and lets state_reply choose the field by call.cmd.
  auto query = [&app](PageCall& call) -> Result<Json> {
    auto label = target_window(app, call);
    if (!label.ok()) return label.error();
    auto state = app.window_state(*label);
    if (!state.ok()) return state.error();
    return state_reply(call.cmd, *state, app);
  };
  for (std::string_view op : kStateQueries) table.add(std::string(op), query);
  for (const auto& [op, kind] : kPlainControls) {
    // `kind = kind` copies this entry's enum value into the lambda, so each control gets its own
    // handler bound to its own operation.
    table.add(std::string(op), [&app, kind = kind](PageCall& call) -> Result<Json> {
      auto label = target_window(app, call);
      if (!label.ok()) return label.error();
      return bridge::as_json(app.window_op(*label, WindowOp::of(kind)));
    });
  }
  // The window is resolved before the sides are read, so a missing window is reported even when
  // the sizes are bad; width is checked before height.
  table.add("set_size", [&app](PageCall& call) -> Result<Json> {
    auto label = target_window(app, call);
    if (!label.ok()) return label.error();
    auto width = read_side(call, "width");
    if (!width.ok()) return width.error();
    auto height = read_side(call, "height");
    if (!height.ok()) return height.error();
    return bridge::as_json(app.set_window_size(*label, LogicalSize{*width, *height}));
  });
  table.add("set_fullscreen", [&app](PageCall& call) -> Result<Json> {
    auto label = target_window(app, call);
    if (!label.ok()) return label.error();
    auto on = bridge::read_argument<bool>(call.cmd, "fullscreen", call.body);
    if (!on.ok()) return on.error();
    return bridge::as_json(app.set_window_fullscreen(*label, *on));
  });
  // By the window's state, whatever its resizability (the drag-region
  // toggle is the one that leaves fixed-size windows alone).
  table.add("toggle_maximize", [&app](PageCall& call) -> Result<Json> {
    auto label = target_window(app, call);
    if (!label.ok()) return label.error();
    auto state = app.window_state(*label);
    if (!state.ok()) return state.error();
    // The choice rests on the snapshot taken just above, so unmaximize is sent only when the state
    // read says the window is maximized.
    return bridge::as_json(state->maximized ? app.unmaximize_window(*label) : app.maximize_window(*label));
  });
}

void add_webview_operations(bridge::OperationTable& table, Application& app) {
  table.add("get_all_webviews", [&app](PageCall&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& w : app.windows())
      out.push_back(Json{{"label", w.webview_label}, {"windowLabel", w.window_label}});
    return out;
  });
  // Each acts on `label`, else the calling web view.
  auto on_webview = [&app](std::function<Result<Json>(const WindowInfo&)> act) {
    return [&app, act = std::move(act)](PageCall& call) -> Result<Json> {
      auto label = bridge::read_optional_argument<std::string>(call.cmd, "label", call.body);
      if (!label.ok()) return label.error();
      std::string name = label->value_or(call.webview.label);
      auto window = app.find_webview_window(name);
      if (!window) return Error{"webview with label `" + name + "` not found"};
      return act(*window);
    };
  };
  // The label lookup still runs first, so an unknown label reports "not found" before this error.
  table.add("internal_toggle_devtools", on_webview([](const WindowInfo&) -> Result<Json> {
              return Error{"the developer tools are not part of this client"};
            }));
  // The web view fills its window's client area.
  table.add("webview_position", on_webview([](const WindowInfo&) -> Result<Json> { return position_json(0, 0); }));
  table.add("webview_size", on_webview([&app](const WindowInfo& window) -> Result<Json> {
              auto state = app.window_state(window.window_label);
              if (!state.ok()) return state.error();
              // The web view's size is its window's inner size, in the same physical pixels as
              // inner_size.
              return size_json(state->inner_width, state->inner_height);
            }));
}

}  // namespace

Json position_json(int32_t x, int32_t y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(uint32_t width, uint32_t height) { return Json{{"width", width}, {"height", height}}; }

// Negative widths or heights are clamped to 0 before the unsigned cast; for example, -10 becomes 0
// instead of wrapping to a huge value. An empty name becomes null.
Json monitor_json(const MonitorInfo& m) {
  auto rect = [](const PhysicalRect& r) {
    return Json{
        {"position", position_json(r.x, r.y)},
        {"size", size_json(static_cast<uint32_t>(std::max(0, r.width)), static_cast<uint32_t>(std::max(0, r.height)))}};
  };
  Json out = rect(m.area);
  out["name"] = m.name.empty() ? Json(nullptr) : Json(m.name);
  out["workArea"] = rect(m.work_area);
  out["scaleFactor"] = m.scale_factor;
  return out;
}

// Intersects in 64-bit arithmetic, so x plus width of two int32 values cannot overflow. Only a
// strictly larger area replaces best, so ties keep the earlier monitor. Because best_area starts
// at 0, a rectangle with no overlap returns null. Example: a rect at 0,0 sized 100x100, against A
// at 0,0 sized 60x100 (area 6000) and B at 60,0 sized 200x100 (area 4000), picks A.
const MonitorInfo* monitor_of_rect(const std::vector<MonitorInfo>& monitors, const PhysicalRect& rect) {
  const MonitorInfo* best = nullptr;
  int64_t best_area = 0;
  for (const auto& m : monitors) {
    int64_t left = std::max<int64_t>(rect.x, m.area.x);
    int64_t top = std::max<int64_t>(rect.y, m.area.y);
    int64_t right = std::min<int64_t>(int64_t(rect.x) + rect.width, int64_t(m.area.x) + m.area.width);
    int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, int64_t(m.area.y) + m.area.height);
    int64_t area = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  return best;
}

const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    // The bounds are half-open, so a point on a right or bottom edge lies outside that monitor.
    // For example, x = 1920 is outside a monitor at x 0 with width 1920.
    if (x >= m.area.x && x < double(m.area.x) + m.area.width && y >= m.area.y && y < double(m.area.y) + m.area.height)
      return &m;
  }
  return nullptr;
}

bridge::Service make_window_service(Application& app) {
  bridge::Service s;
  s.name = "window";
  bridge::OperationTable table;
  add_window_operations(table, app);
  // The table is moved into the handler, so it must not be used after this line.
  s.handler = std::move(table).into_handler();
  return s;
}

bridge::Service make_webview_service(Application& app) {
  bridge::Service s;
  s.name = "webview";
  bridge::OperationTable table;
  add_webview_operations(table, app);
  s.handler = std::move(table).into_handler();
  return s;
}

}  // namespace skelvane::shell
