/*
 * Loads the web view runtime's loader DLL from beside the running executable, once per process,
 * and asks it whether a runtime is installed. loader_path builds the file's path, and
 * webview_loader loads that file, looks up its two exports and caches the outcome, success or
 * error alike. runtime_available calls the version export of the loader that came back.
 */
#include "shell/win32/host/webview_loader.h"

#include <objbase.h>

#include "shell/win32/host/paths.h"
#include "platform/common/windows_text.h"

namespace skelvane::shell::win32 {

Result<std::wstring> loader_path() {
  auto executable = module_file_name();
  if (!executable.ok()) return executable.error();
  std::wstring path = std::move(executable.value());
  // Either separator counts: for C:\Games\app.exe the cut keeps C:\Games\, and the loader's name
  // is appended to that.
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return Error{"the executable's path has no folder"};
  path.resize(slash + 1);
  path += kLoaderFileName;
  return path;
}

Result<WebViewLoader> webview_loader() {
  // A function-local static, so the lambda runs only once, even under concurrent first calls. The
  // module is never freed, which keeps the looked-up pointers valid.
  static const Result<WebViewLoader> loaded = []() -> Result<WebViewLoader> {
    auto path = loader_path();
    if (!path.ok()) return path.error();
    // An absolute path with these flags: the file itself and then only its
    // own folder and System32 for what it imports.
    HMODULE module =
        LoadLibraryExW(path->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return Error{last_os_error_text()};
    WebViewLoader loader;
    loader.create_environment = reinterpret_cast<WebViewLoader::CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.browser_version = reinterpret_cast<WebViewLoader::BrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.browser_version) return Error{"the web view loader lacks a function"};
    return loader;
  }();
  return loaded;
}

bool runtime_available(const WebViewLoader& loader) {
  if (!loader.browser_version) return false;
  LPWSTR version = nullptr;
  HRESULT hr = loader.browser_version(nullptr, &version);
  // The loader allocates the version text; only the HRESULT is used.
  if (version) CoTaskMemFree(version);
  return SUCCEEDED(hr);
}

}  // namespace skelvane::shell::win32
