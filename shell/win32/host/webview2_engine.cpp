// The web view's build: the environment, the controller and the core web
// view made within bounds (a busy data folder, a runtime that never answers,
// a window closed meanwhile), the parts of each concern set up in order, and
// the subclasses that keep the web view sized, moved, focused, shown and
// released with its window.
#include "shell/win32/host/webview2_engine.h"

#include <commctrl.h>

#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/internal.h"
#include "shell/win32/host/version.h"
#include "shell/win32/host/webview2_options.h"

namespace skelvane::shell::win32 {
namespace {

constexpr UINT_PTR kHostSubclassId = 1;

// The data folder still held by a browser process on its way out (a restart
// just made, a browser process that ended): ERROR_BUSY, ERROR_INVALID_STATE.
bool busy_folder(HRESULT hr) {
  return hr == static_cast<HRESULT>(0x800700AA) || hr == static_cast<HRESULT>(0x8007139F);
}

constexpr int kCreationAttempts = 8;
constexpr DWORD kCreationRetryMs = 250;
// The longest a web view's creation may take, all its steps together: a
// runtime that never answers must not keep a process with no window.
constexpr uint64_t kCreationLimitMs = 60000;
constexpr char kWindowClosed[] = "the window was closed while its web view was being made";

}  // namespace

SdkWebView::SdkWebView(HWND window, HWND host_window)
    : window_(window), host_window_(host_window), requests_(request_host()) {
  mailbox_->host_window = host_window_;
  SetWindowSubclass(host_window_, host_subclass, kHostSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

SdkWebView::~SdkWebView() {
  release();
  if (host_window_) RemoveWindowSubclass(host_window_, host_subclass, kHostSubclassId);
  mailbox_->close();
}

Result<void> SdkWebView::build(const WebViewLoader& loader, const WebViewSettings& settings) {
  const WindowDescription& d = *settings.description;
  label_ = d.label;
  protocol_request_ = settings.protocol_request;
  posted_message_ = settings.posted_message;
  document_started_ = settings.document_started;
  new_window_requested_ = settings.new_window_requested;
  lost_ = settings.lost;
  failed_ = settings.failed;
  autoplay_ = settings.autoplay;
  clock_ = settings.clock ? settings.clock : Clock([] { return uint64_t(GetTickCount64()); });
  creation_deadline_ = clock_() + kCreationLimitMs;
  page_ = d.url;
  // A failed controller is tried again from a new environment, as the
  // runtime advises: the old one may name a runtime version gone meanwhile.
  auto made = with_retries([&](HRESULT& failed) -> Result<void> {
    controller_.Reset();
    environment_.Reset();
    if (auto r = create_environment(loader, settings, failed); !r.ok()) return r;
    return create_controller(d, failed);
  });
  if (!made.ok()) return made;
  HRESULT hr = controller_->get_CoreWebView2(&webview_);
  if (FAILED(hr) || !webview_) return hresult_error(FAILED(hr) ? hr : E_NOINTERFACE);

  // The controller's own background, where the options could not carry it.
  if (auto colour = default_background(d, false, is_windows_7())) {
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(query(controller_.Get(), IID_ICoreWebView2Controller2, controller2)) && controller2) {
      hr = controller2->put_DefaultBackgroundColor(*colour);
      if (FAILED(hr)) return hresult_error(hr);
    }
  }
  refuse_external_drops();
  if (auto r = apply_settings(d); !r.ok()) return r;
  if (auto r = add_scripts(d); !r.ok()) return r;
  if (auto r = add_page_calls(settings); !r.ok()) return r;
  if (auto r = refuse_downloads(); !r.ok()) return r;
  if (auto r = follow_navigations(); !r.ok()) return r;
  if (auto r = guard_pages(); !r.ok()) return r;
  if (auto r = watch_processes(); !r.ok()) return r;
  if (auto r = refuse_network_prompts(); !r.ok()) return r;
  if (auto r = watch_browser_exit(); !r.ok()) return r;
  make_spare_response();
  if (d.url != "about:blank") {
    if (auto r = navigate(d.url); !r.ok()) return r;
  }
  subclassed_ = SetWindowSubclass(window_, window_subclass, kWebViewSubclassId, reinterpret_cast<DWORD_PTR>(this));
  fit_to_window();
  visible_ = shown(window_);
  hr = controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  if (FAILED(hr)) return hresult_error(hr);
  if (d.focus) move_focus();
  return {};
}

template <class Step>
Result<void> SdkWebView::with_retries(Step step) {
  for (int attempt = 1;; ++attempt) {
    HRESULT failed = S_OK;
    Result<void> r = step(failed);
    if (r.ok() || !busy_folder(failed) || attempt == kCreationAttempts || window_gone()) return r;
    if (clock_() >= creation_deadline_ || !pump_for(kCreationRetryMs)) return r;
    if (window_gone()) return Error{kWindowClosed};
  }
}

template <class T>
Result<void> SdkWebView::take_when_done(HRESULT called, Completion<T>& state, const char* what, ComPtr<T>& out,
                                        HRESULT& failed) {
  if (FAILED(called)) {
    failed = called;
    return hresult_error(called);
  }
  Result<void> taken = wait_for(state.done, what);
  if (!taken.ok()) {
    state.abandoned = true;
  } else if (FAILED(state.hr) || !state.value) {
    taken = hresult_error(FAILED(state.hr) ? state.hr : E_NOINTERFACE);
  } else {
    out = state.value;  // kept even when the window is gone, to be closed with the view
  }
  if (window_gone()) return Error{kWindowClosed};
  if (!taken.ok()) failed = state.hr;
  return taken;
}

Result<void> SdkWebView::create_environment(const WebViewLoader& loader, const WebViewSettings& settings,
                                            HRESULT& failed) {
  ComPtr<EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(environment_option_values(settings)));
  auto state = std::make_shared<Completion<ICoreWebView2Environment>>();
  auto handler = completion_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, state);
  HRESULT hr = loader.create_environment(nullptr, settings.data_folder.c_str(),
                                         static_cast<ICoreWebView2EnvironmentOptions*>(options.Get()), handler.Get());
  return take_when_done(hr, *state, "the web view environment", environment_, failed);
}

Result<void> SdkWebView::create_controller(const WindowDescription& d, HRESULT& failed) {
  auto state = std::make_shared<Completion<ICoreWebView2Controller>>();
  auto handler = completion_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, state);
  HRESULT hr = E_FAIL;
  ComPtr<ICoreWebView2Environment10> environment10;
  ComPtr<ICoreWebView2ControllerOptions> options;
  if (SUCCEEDED(query(environment_.Get(), IID_ICoreWebView2Environment10, environment10)) && environment10 &&
      SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(&options)) && options) {
    if (auto colour = default_background(d, true, is_windows_7())) {
      ComPtr<ICoreWebView2ControllerOptions3> options3;
      if (SUCCEEDED(query(options.Get(), IID_ICoreWebView2ControllerOptions3, options3)) && options3) {
        hr = options3->put_DefaultBackgroundColor(*colour);
        if (FAILED(hr)) return hresult_error(hr);
      }
    }
    hr = options->put_IsInPrivateModeEnabled(d.incognito ? TRUE : FALSE);
    if (FAILED(hr)) return hresult_error(hr);
    hr = environment10->CreateCoreWebView2ControllerWithOptions(host_window_, options.Get(), handler.Get());
  } else {
    hr = environment_->CreateCoreWebView2Controller(host_window_, handler.Get());
  }
  return take_when_done(hr, *state, "the web view controller", controller_, failed);
}

// Every script in order, each registration finished before the next: the
// runtime promises no order among registrations still open.
Result<void> SdkWebView::add_scripts(const WindowDescription& d) {
  for (const PageScript& script : d.init_scripts) {
    auto state = std::make_shared<Completion<IUnknown>>();
    auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [state](HRESULT hr, LPCWSTR) {
          state->hr = hr;
          state->done = true;
          return S_OK;
        });
    HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(widen(script.source).c_str(), handler.Get());
    if (FAILED(hr)) return hresult_error(hr);
    if (auto waited = wait_for(state->done, "a page script's registration"); !waited.ok()) return waited;
    if (FAILED(state->hr)) return hresult_error(state->hr);
  }
  return {};
}

Result<void> SdkWebView::wait_for(const bool& done, const char* what) {
  switch (pump_until(
      done, [this] { return window_gone(); }, clock_, creation_deadline_)) {
    case Waited::done: break;
    case Waited::gone: return Error{kWindowClosed};
    case Waited::late:
      return Error{std::string("the web view runtime did not finish ") + what + " within " +
                   std::to_string(kCreationLimitMs / 1000) + " s"};
    case Waited::ended: return Error{std::string("the wait for ") + what + " was ended"};
  }
  if (window_gone()) return Error{kWindowClosed};
  return {};
}

Result<void> SdkWebView::navigate(const std::string& url) {
  if (!webview_) return Error{"the web view is closed"};
  HRESULT hr = webview_->Navigate(widen(url).c_str());
  if (FAILED(hr)) return hresult_error(hr);
  page_ = url;
  return {};
}

Result<void> SdkWebView::resize(RECT bounds) {
  if (host_window_) {
    SetWindowPos(host_window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!controller_) return {};
  RECT inner{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
  HRESULT hr = controller_->put_Bounds(inner);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

void SdkWebView::fit_to_window() {
  RECT client{};
  if (!GetClientRect(window_, &client)) return;
  (void)resize(client);
}

void SdkWebView::release() {
  if (subclassed_) {
    RemoveWindowSubclass(window_, window_subclass, kWebViewSubclassId);
    subclassed_ = false;
  }
  if (webview_) {
    webview_->remove_WebResourceRequested(request_token_);
    webview_->remove_WebMessageReceived(message_token_);
    webview_->remove_ContentLoading(loading_token_);
    webview_->remove_NavigationStarting(starting_token_);
    webview_->remove_SourceChanged(source_token_);
    webview_->remove_NavigationCompleted(completed_token_);
    webview_->remove_NewWindowRequested(new_window_token_);
    webview_->remove_PermissionRequested(permission_token_);
    webview_->remove_ProcessFailed(failed_token_);
  }
  if (webview18_) webview18_->remove_LaunchingExternalUriScheme(scheme_token_);
  webview18_.Reset();
  if (webview14_) webview14_->remove_ServerCertificateErrorDetected(certificate_token_);
  webview14_.Reset();
  if (webview10_) webview10_->remove_BasicAuthenticationRequested(credentials_token_);
  webview10_.Reset();
  if (webview5_) webview5_->remove_ClientCertificateRequested(client_certificate_token_);
  webview5_.Reset();
  if (environment5_) environment5_->remove_BrowserProcessExited(exited_token_);
  environment5_.Reset();
  if (host_window_) KillTimer(host_window_, kBrowserExitTimer);
  spare_response_.Reset();
  if (webview4_) webview4_->remove_DownloadStarting(download_token_);
  webview4_.Reset();
  // Answers waiting for scripts go now, with their responses: the page ends
  // with the web view, and a completion that comes later finds nothing.
  // Requests not answered yet end with the web view.
  requests_.close();
  held_.clear();
  navigations_.clear();
  held_scripts_.clear();
  held_bytes_ = 0;
  answer_waits_.clear();
  if (host_window_) {
    KillTimer(host_window_, kHoldTimer);
    KillTimer(host_window_, kAnswerWaitTimer);
  }
  webview_.Reset();
  if (controller_) controller_->Close();
  controller_.Reset();
  environment_.Reset();
}

LRESULT CALLBACK SdkWebView::window_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                             DWORD_PTR data) {
  auto* view = reinterpret_cast<SdkWebView*>(data);
  switch (msg) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) view->fit_to_window();
      view->follow_visibility();
      break;
    case WM_WINDOWPOSCHANGED: {
      // Shown and hidden: the window's visible style has its new value once
      // the default processing (which sends WM_SIZE) is done.
      // The web view may have ended meanwhile.
      std::weak_ptr<Mailbox> alive = view->mailbox_;
      const LRESULT result = DefSubclassProc(hwnd, msg, wparam, lparam);
      if (auto shared = alive.lock(); shared && !shared->closed) view->follow_visibility();
      return result;
    }
    case WM_MOVE:
    case WM_MOVING:
      if (view->controller_) view->controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
    case WM_ENTERSIZEMOVE: view->move_focus(); break;
    case WM_DESTROY: view->release(); break;
    default:
      if (msg == kReleaseWebViewMessage) view->release();
      if (msg == lost_message()) {
        // The view may be gone once the call returns.
        auto lost = view->lost_;
        const std::string page = view->page_;
        if (lost) lost(page);
        return 0;
      }
      break;
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK SdkWebView::host_subclass(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR data) {
  if (msg == respond_message()) {
    reinterpret_cast<SdkWebView*>(data)->run_tasks();
    return 0;
  }
  if (msg == WM_TIMER && wparam == kAnswerWaitTimer) {
    reinterpret_cast<SdkWebView*>(data)->run_answer_waits();
    return 0;
  }
  if (msg == WM_TIMER && wparam == kHoldTimer) {
    // A navigation that never ended: its earlier documents end now.
    reinterpret_cast<SdkWebView*>(data)->end_dead_documents();
    return 0;
  }
  if (msg == WM_TIMER && wparam == kBrowserExitTimer) {
    reinterpret_cast<SdkWebView*>(data)->rebuild_when_free();
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    auto* view = reinterpret_cast<SdkWebView*>(data);
    RemoveWindowSubclass(hwnd, host_subclass, kHostSubclassId);
    view->host_window_ = nullptr;
    view->mailbox_->host_window = nullptr;
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

Result<std::unique_ptr<WebView>> SdkWebViewEngine::create(HWND host_window, const WebViewSettings& settings) {
  if (!settings.description) return Error{"the web view has no description"};
  if (!loader_.create_environment) return Error{"the web view loader is missing"};
  auto view = std::make_unique<SdkWebView>(GetParent(host_window), host_window);
  if (auto built = view->build(loader_, settings); !built.ok()) return built.error();
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace skelvane::shell::win32
