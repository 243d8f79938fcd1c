// The Windows implementation of the shell's platform host.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/window_host.h"
#include "shell/win32/host/drop_target.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/native_window.h"
#include "platform/common/windows_text.h"
#include "shell/win32/host/webview_host.h"
#include "skelvane/settings.h"

namespace skelvane::shell::win32 {

struct HostSettings {
  // The start sets the configured identifier; tests keep the build's.
  std::wstring app_id = widen(settings::identifier);
  // None: the web view runtime through the loader beside the executable.
  WebViewEngine* engine = nullptr;
};

class Win32Host final : public WindowHost {
 public:
  Win32Host(std::unique_ptr<EventLoop> loop, HostSettings settings);
  ~Win32Host() override;

  void attach(HostCallbacks& callbacks) override;
  bool is_main_thread() const override;
  void wake() override;
  int run_loop(std::function<void()> on_ready) override;
  void quit(int code) override;
  Result<void> prepare_page(WindowDescription& description) override;
  Result<void> create_window(const WindowDescription& description) override;
  Result<void> apply(std::string_view label, const WindowOp& op) override;
  Result<WindowState> query(std::string_view label) override;
  std::vector<MonitorInfo> monitors() override;
  Result<PhysicalPosition> cursor_position() override;

  EventLoop& loop() { return *loop_; }
  WebViewHostState& webview_state() { return webviews_; }
  // How the client ends when a web view keeps failing past its bounds; by
  // default a fatal stop with the report. Tests keep the report.
  void set_stop(std::function<void(const std::string& report)> stop) { stop_ = std::move(stop); }
  HWND native_window(std::string_view label) const;
  // The window's drop target, when its description turns drop handling on.
  IDropTarget* drop_target(std::string_view label) const;

 private:
  struct Window {
    std::string label;
    HWND hwnd = nullptr;
    CreatedWebView webview;
    bool fullscreen = false;
    bool closable = true;
    bool maximize_on_show = false;  // made hidden but maximised: shown maximised
    WINDOWPLACEMENT saved_placement{};
    LONG_PTR saved_style = 0;
    IDropTarget* drop_target = nullptr;  // owned reference
    // What its web view was made from, to make it again.
    std::shared_ptr<const WindowDescription> description;
    WebViewSettings calls;
    RecoveryBudget rebuilds;  // web views made again after their browser ended
  };
  Window* find(std::string_view label);
  void forget(const std::string& label);
  // The web view of the window `hwnd` under the label lost its browser
  // process: a new one takes its place, showing `page`; the client ends with
  // a report when none can be made.
  void remake_webview(const std::string& label, HWND hwnd, const std::string& page);
  // What every web view of the window gets once made: the drop target on the
  // runtime's windows, and its page where the engine did not go there.
  void finish_webview(Window& w, const WindowDescription& d);
  void stop(const std::string& report);

  std::unique_ptr<EventLoop> loop_;
  HostSettings settings_;
  HostCallbacks* callbacks_ = nullptr;
  std::unique_ptr<WebViewEngine> sdk_engine_;
  WebViewHostState webviews_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::function<void(const std::string&)> stop_;
  int handling_depth_ = 0;
};

}  // namespace skelvane::shell::win32
