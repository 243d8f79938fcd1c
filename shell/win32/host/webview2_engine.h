// The web view engine of the Windows build: the Edge web view runtime reached
// through its loader. Its web view (internal.h) is built in
// webview2_engine.cpp with the options of webview2_options.cpp; its page
// calls, scripts, guards and process failures have a file each.
#pragma once

#include <windows.h>

#include "WebView2.h"
#include "shell/win32/host/webview_host.h"
#include "shell/win32/host/webview_loader.h"

namespace skelvane::shell::win32 {

class SdkWebViewEngine final : public WebViewEngine {
 public:
  explicit SdkWebViewEngine(WebViewLoader loader) : loader_(loader) {}
  Result<std::unique_ptr<WebView>> create(HWND host_window, const WebViewSettings& settings) override;

 private:
  WebViewLoader loader_;
};

}  // namespace skelvane::shell::win32
