// What the host does for every web view before the runtime takes over: the
// runtime check with its dialog, the shared context per data folder, the
// automation switch, the browser arguments and the host child window. The
// runtime's own interfaces (environment, controller, settings) sit behind
// WebViewEngine (webview2_engine.h for the real runtime).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/common/result.h"
#include "shell/core/recovery.h"
#include "shell/core/window_host.h"
#include "shell/core/window_description.h"

namespace skelvane::shell::win32 {

inline constexpr char kMissingRuntimeError[] = "Could not find the webview runtime, make sure it is installed";
// The runtime vendor's developer site that the dialog links to.
inline constexpr wchar_t kRuntimeDownloadUrl[] = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2";
inline constexpr UINT kWebViewSubclassId = 1124;
inline constexpr UINT kReleaseWebViewMessage = 1125;

// The dialog's content: five lines, each ended by a line feed.
const std::wstring& missing_runtime_dialog_content();
// The dialog exactly as shown; the texts live as long as the process.
TASKDIALOGCONFIG missing_runtime_dialog_config();
// Opens a clicked link in the user's browser; keeps the dialog open.
HRESULT CALLBACK open_dialog_link(HWND dialog, UINT notification, WPARAM wparam, LPARAM lparam, LONG_PTR data);
// Modal; returns when the dialog closes. Its own failures are ignored.
void show_missing_runtime_dialog();

// The automation switch's variable, as the build settings name it.
const std::wstring& automation_variable();
// On exactly when the variable holds the four characters "true".
bool webview_automation_enabled();

// Web views by data folder; the absent folder is a key of its own.
class WebContextStore {
 public:
  using Key = std::optional<std::wstring>;
  void add(const Key& folder, const std::string& label);
  // Drops the label; a context left without labels goes.
  void remove(const Key& folder, const std::string& label);
  std::optional<std::set<std::string>> labels(const Key& folder) const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::set<std::string>> contexts_;
};

// What the host hands to the runtime-facing part.
struct WebViewSettings {
  std::wstring browser_arguments;
  std::wstring data_folder;  // "" for the runtime's default place
  std::wstring language;
  // Media may play without a user's gesture (the browser arguments say so
  // too): pages asking for autoplay are granted it.
  bool autoplay = true;
  const WindowDescription* description = nullptr;
  // Times the waits, hangs and bounds of recovery.
  Clock clock;
  // Where the web view's page calls go, on the main thread.
  std::function<void(ProtocolRequest, ProtocolResponder)> protocol_request;
  std::function<void(PostedMessage)> posted_message;
  // The main frame committed a new document (not a change within one), or
  // its document ended without one (its renderer exited or hangs).
  std::function<void()> document_started;
  // A document asked for a new window (none is made): its address and the
  // asking document's.
  std::function<void(std::string url, std::string source_url)> new_window_requested;
  // The web view's browser process ended: the web view is dead and is to be
  // made again showing `page`. Called from the message loop; the web view
  // may be destroyed inside the call.
  std::function<void(std::string page)> lost;
  // The page kept failing past the bound of reloads (hangs, crashes at every
  // load): the web view gives up, and the client ends with `reason`.
  std::function<void(std::string reason)> failed;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> evaluate_script(const std::string& script) = 0;
  virtual Result<void> resize(RECT bounds) = 0;
  // True when the engine went to the description's page while being made.
  virtual bool navigated_at_creation() const { return false; }
};

class WebViewEngine {
 public:
  virtual ~WebViewEngine() = default;
  virtual Result<std::unique_ptr<WebView>> create(HWND host_window, const WebViewSettings& settings) = 0;
};

struct WebViewHostState {
  bool runtime_installed = false;
  WebContextStore contexts;
  std::optional<std::wstring> local_data_folder;
  WebViewEngine* engine = nullptr;  // none: no web view can be made
  Clock clock = [] { return uint64_t(GetTickCount64()); };
};

struct CreatedWebView {
  std::unique_ptr<WebView> view;
  HWND host_window = nullptr;
  // The context whose label set the web view leaves when it ends; the
  // absent folder is a key like any other.
  WebContextStore::Key context_key;
  bool holds_context = false;
};

// Creates the web view of `window` on the main thread; its page calls go to
// `protocol_request` and `posted_message` of `calls`.
Result<CreatedWebView> create_webview_native(HWND window, const WindowDescription& description, WebViewHostState& state,
                                             const WebViewSettings& calls = {});

}  // namespace skelvane::shell::win32
