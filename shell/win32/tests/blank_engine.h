// The web-view engine of the Windows tests that need a web view but no page:
// it makes the web view's own child window in the host window, as the
// runtime's controller does, and a web view that takes every call.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/win32/host/webview_host.h"

namespace skelvane::shell::win32 {

struct BlankWebView : WebView {
  Result<void> navigate(const std::string&) override { return {}; }
  Result<void> evaluate_script(const std::string&) override { return {}; }
  Result<void> resize(RECT) override { return {}; }
};

struct BlankEngine : WebViewEngine {
  HWND child = nullptr;  // the last web view's own window
  Result<std::unique_ptr<WebView>> create(HWND host_window, const WebViewSettings&) override {
    child =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, host_window, nullptr, nullptr, nullptr);
    return std::unique_ptr<WebView>(std::make_unique<BlankWebView>());
  }
};

}  // namespace skelvane::shell::win32
