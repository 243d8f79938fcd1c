// The web view engine of the Windows build: the Edge web view runtime reached
// through its loader. Creates the environment with the host's options, the
// controller, the settings, the page bridge's scripts, its "ipc" protocol and
// posted messages, the first navigation and the window subclass that keeps
// the web view sized, moved, focused and released with its window.
#pragma once

#include <windows.h>

#include <optional>

#include "WebView2.h"
#include "shell/win32/host/webview_host.h"
#include "shell/win32/host/webview_loader.h"

namespace skelvane::shell::win32 {

inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"145.0.3800.47";

// The options every web view's environment gets.
struct EnvironmentOptionValues;
EnvironmentOptionValues environment_option_values(const WebViewSettings& settings);

// The default background of a description: none, or the colour to set.
// `for_options` is the controller options' rule (transparent also on
// Windows 7); `windows_7` the controller's own exceptions.
std::optional<COREWEBVIEW2_COLOR> default_background(const WindowDescription& description, bool for_options,
                                                     bool windows_7);

class SdkWebViewEngine final : public WebViewEngine {
 public:
  explicit SdkWebViewEngine(WebViewLoader loader) : loader_(loader) {}
  Result<std::unique_ptr<WebView>> create(HWND host_window, const WebViewSettings& settings) override;

 private:
  WebViewLoader loader_;
};

}  // namespace skelvane::shell::win32
