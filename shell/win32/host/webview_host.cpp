/*
 * Makes a web view inside a parent window. It first checks that the runtime is installed, showing
 * a task dialog with a download link when it is not. It then records the view's label under its
 * user data folder in a WebContextStore, builds the browser arguments, creates a child host window
 * over the parent's client area and hands the finished settings to the engine. The context store
 * is a map from folder key to a set of labels, guarded by a mutex on every call. Each failure
 * after the label is added goes through one lambda, which destroys the host window and removes the
 * label again.
 */
#include "shell/win32/host/webview_host.h"

#include <objbase.h>
#include <shellapi.h>

#include "platform/common/environment.h"
#include "platform/url/url.h"
#include "skelvane/settings.h"
#include "platform/common/windows_text.h"
#include "shell/win32/rules/browser_arguments.h"

namespace skelvane::shell::win32 {

namespace {

constexpr wchar_t kHostClassName[] = L"SkelvaneWebViewHost";

LRESULT CALLBACK host_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

const std::wstring& missing_runtime_dialog_content() {
  // Built on the first call and kept in a static, so the pointer that
  // missing_runtime_dialog_config stores in pszContent stays valid for the rest of the program.
  static const std::wstring text =
      std::wstring(
          L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A href=\"") +
      kRuntimeDownloadUrl + L"\">" + kRuntimeDownloadUrl +
      L"</A>\n\nYou may have it installed on another user account, but it is not available for this one.\n";
  return text;
}

TASKDIALOGCONFIG missing_runtime_dialog_config() {
  static_assert(sizeof(TASKDIALOGCONFIG) == 160);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  // With hyperlinks enabled, the <A> in the content becomes clickable and clicks reach pfCallback.
  // With cancellation allowed, Escape or the close button can dismiss the dialog.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = missing_runtime_dialog_content().c_str();
  config.pfCallback = open_dialog_link;
  config.lpCallbackData = 0;
  return config;
}

HRESULT CALLBACK open_dialog_link(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  // For this notification, lparam points at the link's href text, here the download address.
  // ShellExecuteW opens it with the default verb.
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

void show_missing_runtime_dialog() {
  // Looked up at run time: without the common-controls manifest the function
  // is missing, and a missing dialog is ignored like a failing one.
  using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  if (!comctl) return;
  auto show = reinterpret_cast<TaskDialogFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
  if (!show) return;
  TASKDIALOGCONFIG config = missing_runtime_dialog_config();
  // Blocks until the dialog is dismissed. The pressed button and the check box state are not asked
  // for.
  show(&config, nullptr, nullptr, nullptr);
}

const std::wstring& automation_variable() {
  static const std::wstring name = widen(settings::webview_automation_variable);
  return name;
}

// Only the exact text "true" turns automation on; "1" or "TRUE" leave it off.
bool webview_automation_enabled() { return environment_variable(settings::webview_automation_variable) == "true"; }

void WebContextStore::add(const Key& folder, const std::string& label) {
  std::lock_guard lock(mutex_);
  // operator[] creates the folder's set on first use. Adding a label that is already there leaves
  // the set unchanged.
  contexts_[folder].insert(label);
}

void WebContextStore::remove(const Key& folder, const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = contexts_.find(folder);
  if (it == contexts_.end()) return;
  it->second.erase(label);
  // An emptied folder's entry is erased, so labels then returns nullopt rather than an empty set.
  if (it->second.empty()) contexts_.erase(it);
}

std::optional<std::set<std::string>> WebContextStore::labels(const Key& folder) const {
  std::lock_guard lock(mutex_);
  auto it = contexts_.find(folder);
  if (it == contexts_.end()) return std::nullopt;
  // The caller gets a copy of the set taken under the lock, so later changes from other threads do
  // not affect it.
  return it->second;
}

Result<CreatedWebView> create_webview_native(HWND window, const WindowDescription& d, WebViewHostState& state,
                                             const WebViewSettings& calls) {
  // Before the dialog, whose link is opened through the shell.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!state.runtime_installed) {
    show_missing_runtime_dialog();
    return Error{kMissingRuntimeError};
  }
  // The description's own data directory wins. Otherwise the host's local data folder is used, and
  // the key may hold no folder at all, which later becomes an empty data_folder.
  WebContextStore::Key folder;
  if (d.data_directory)
    folder = widen(*d.data_directory);
  else
    folder = state.local_data_folder;
  state.contexts.add(folder, d.label);
  // With automation on the web view never releases its context.
  CreatedWebView created;
  created.context_key = webview_automation_enabled() ? WebContextStore::Key{} : folder;
  created.holds_context = true;
  // A web view that was never made ends as one that closes. Its host window
  // may have gone with its window meanwhile.
  auto fail = [&](Error e) -> Result<CreatedWebView> {
    // The parent check keeps fail from destroying a window whose handle was freed and then reused
    // by some other window.
    if (created.host_window && IsWindow(created.host_window) && GetParent(created.host_window) == window) {
      DestroyWindow(created.host_window);
    }
    state.contexts.remove(created.context_key, d.label);
    return e;
  };

  std::optional<ProxyParts> proxy;
  if (d.proxy_url) {
    auto parsed = url::parse(*d.proxy_url);
    // This fails before any host window exists, so the cleanup only removes the label.
    if (!parsed.ok()) return fail(Error{"Invalid proxy url"});
    proxy = proxy_parts_of(parsed.value());
  }
  // The same value goes to the browser arguments and to settings.autoplay, so the two agree.
  constexpr bool autoplay = true;
  auto arguments = browser_arguments(d.additional_browser_args, proxy, autoplay);
  if (!arguments.ok()) return fail(arguments.error());

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = host_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostClassName;
  // Registered again on every call. A repeat registration fails because the class already exists,
  // and the result is ignored, so the first registration stays in use.
  RegisterClassExW(&wc);
  RECT client{};
  if (!GetClientRect(window, &client)) return fail(Error{last_os_error_text()});
  // Placed at 0,0 and sized to the parent's client area as it is at creation.
  created.host_window =
      CreateWindowExW(0, kHostClassName, L"", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, client.right,
                      client.bottom, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!created.host_window) return fail(Error{last_os_error_text()});
  // Below its siblings: a resize border window of a frameless window stays
  // over the page, also when a web view is made again under it.
  SetWindowPos(created.host_window, HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);

  if (!state.engine) return fail(Error{"the web view runtime's interface is not part of this build"});
  WebViewSettings settings = calls;
  settings.browser_arguments = widen(arguments.value());
  settings.autoplay = autoplay;
  // A clock the caller set is kept; the host state's clock fills only an empty one.
  if (!settings.clock) settings.clock = state.clock;
  settings.data_folder = folder.value_or(std::wstring());
  // Starts empty, so settings.language is an empty text whenever no locale name is written.
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = L"";
  LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), locale, LOCALE_NAME_MAX_LENGTH, 0);
  settings.language = locale;
  // Points at the caller's description itself, not a copy.
  settings.description = &d;
  auto view = state.engine->create(created.host_window, settings);
  if (!view.ok()) return fail(view.error());
  created.view = std::move(view.value());
  return created;
}

}  // namespace skelvane::shell::win32
