// The Linux host: GTK 3 windows, each filled by one WebKitGTK web view.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/core/wire_names.h"
#include "shell/core/window_host.h"
#include "skelvane/settings.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace skelvane::shell::gtk {

struct OwnOriginGuard;

// The bridge's protocol scheme and the name pages post messages to.
inline constexpr std::string_view kIpcScheme = bridge::names::kIpcProtocol;
inline constexpr std::string_view kMessageHandlerName = bridge::names::kLinuxMessageHandler;
// The script world of the bridge's sending half; the message handler exists
// in it alone, so page code in no frame can post to the host directly.
inline constexpr std::string_view kBridgeWorld = "skelvane-bridge";
inline constexpr std::string_view kMissingRuntimeError =
    "runtime error: Could not find the webview runtime, make sure it is installed";

// The user's local data folder ($XDG_DATA_HOME, else ~/.local/share) joined
// with the application identifier; none when neither can be found.
std::optional<std::string> local_data_folder(std::string_view app_id);

// True when the web engine's helper processes are where the engine looks for
// them (WEBKIT_EXEC_PATH, else the folder the library was built for).
bool web_runtime_installed();

// The modal error dialog shown when the web engine cannot start.
void show_missing_runtime_dialog();

struct GtkHostOptions {
  // The start sets the configured identifier; tests keep the build's.
  std::string app_id = settings::identifier;
  // Replaces local_data_folder(app_id) when set (tests).
  std::optional<std::string> data_folder;
};

class GtkHost final : public WindowHost {
 public:
  // After gtk_init, on the thread that becomes the main thread.
  explicit GtkHost(GtkHostOptions options = {});
  ~GtkHost() override;

  void attach(HostCallbacks& callbacks) override;
  bool is_main_thread() const override;
  void wake() override;
  int run_loop(std::function<void()> on_ready) override;
  void quit(int code) override;
  // The data folder (the description's, else the local one) and, when it
  // cannot be read, the folder made with its parents.
  Result<void> prepare_page(WindowDescription& description) override;
  Result<void> create_window(const WindowDescription& description) override;
  Result<void> apply(std::string_view label, const WindowOp& op) override;
  Result<WindowState> query(std::string_view label) override;
  std::vector<MonitorInfo> monitors() override;
  Result<PhysicalPosition> cursor_position() override;

  // Main thread; null when there is no such window.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  struct Window;  // one native window with its web view

 private:
  friend struct HostAccess;
  Window* find(std::string_view label) const;
  void forget(Window* window);

  GtkHostOptions options_;
  std::thread::id main_thread_;
  HostCallbacks* callbacks_ = nullptr;
  bool runtime_installed_ = true;

  std::mutex wake_mutex_;
  bool wake_pending_ = false;

  void* loop_ = nullptr;  // GMainLoop
  bool quit_requested_ = false;
  int exit_code_ = 0;

  // The engine's rule that keeps the client's own origin (own_origin.cpp).
  std::shared_ptr<OwnOriginGuard> own_origin_;

  std::mutex contexts_mutex_;
  struct SharedContext {
    WebKitWebContext* context;
    std::optional<std::string> proxy;  // the proxy URI it was made with
  };
  std::map<std::string, SharedContext> contexts_;  // by data folder ("" for none)
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace skelvane::shell::gtk
