// The shell's "window" and "webview" page-call services: queries and controls
// of a window (or web view), the calling page's own unless a `label` argument
// names another. Arguments and replies are JSON objects with lower camel case
// keys; sizes and positions in replies are physical pixels, as in the window
// events, and set_size takes a logical size.
#pragma once

#include <string>
#include <string_view>

#include "bridge/core/call.h"
#include "bridge/core/services.h"
#include "shell/core/app.h"

namespace skelvane::shell {

// The two drag-region calls (start_dragging, internal_toggle_maximize) act on
// the calling page's window, whatever `label` says.
bridge::Service make_window_service(Application& app);
bridge::Service make_webview_service(Application& app);

// Reply forms, physical pixels.
bridge::Json position_json(int32_t x, int32_t y);
bridge::Json size_json(uint32_t width, uint32_t height);
bridge::Json monitor_json(const MonitorInfo& monitor);

// The monitor that holds most of the rectangle, null when none touches it.
const MonitorInfo* monitor_of_rect(const std::vector<MonitorInfo>& monitors, const PhysicalRect& rect);
// The monitor whose area holds the point, null when none does.
const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);

}  // namespace skelvane::shell
