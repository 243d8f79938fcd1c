// The web view runtime's loader: WebView2Loader.dll from the executable's own
// folder, loaded by its full path and never through the DLL search order, so
// a file of that name in the working directory or on PATH is never run.
#pragma once

#include <windows.h>

#include <string>

#include "platform/common/result.h"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace skelvane::shell::win32 {

inline constexpr wchar_t kLoaderFileName[] = L"WebView2Loader.dll";

// The loader's two published functions.
struct WebViewLoader {
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

// The loader file's path: beside the running executable.
Result<std::wstring> loader_path();

// Loads the loader once per process (later calls give the same answer);
// an error when it is missing or lacks a function.
Result<WebViewLoader> webview_loader();

// True when the loader's version query, with no browser folder, succeeds.
bool runtime_available(const WebViewLoader& loader);

}  // namespace skelvane::shell::win32
