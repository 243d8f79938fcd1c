#include "shell/win32/host/webview2_engine.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/admission/admission.h"
#include "bridge/core/documents.h"
#include "shell/core/bridge_link.h"
#include "shell/core/page_requests.h"
#include "platform/common/limits.h"
#include "shell/win32/host/com.h"
#include "platform/common/windows_text.h"
#include "platform/http/http_text.h"
#include "shell/win32/host/webview2_options.h"
#include "shell/win32/rules/browser_arguments.h"

namespace skelvane::shell::win32 {
namespace {

constexpr UINT_PTR kHostSubclassId = 1;
// The bridge's protocol address as the sending half writes it.
constexpr char kBridgeHost[] = "ipc.localhost";
constexpr char kBridgeOrigin[] = "http://ipc.localhost";
constexpr wchar_t kBridgeFilter[] = L"http://ipc.localhost/*";

// The runtime hands the whole text over; it is read in place, and a text
// longer in UTF-8 than the bridge reads is never converted or copied again.
// A page's own text comes from the sending half after a line break, its
// document's text and a line break (the address is the runtime's): errors
// about it go to that document.
PostedMessage posted_text(const std::string& label, std::wstring_view source, std::wstring_view text) {
  PostedMessage m{label, narrow(source), {}};
  if (text.starts_with(L'\n')) {
    auto frame = read_posted_frame(text);
    if (frame && frame->document.size() <= bridge::max_document_text) {
      m.document = narrow(frame->document);
      text = frame->message;
    }
  }
  if (text.size() > size_t(INT_MAX)) {
    m.too_long = text.size();  // at least one byte a unit
    return m;
  }
  const size_t n = utf8_size(text);
  if (n > limits::page_json_bytes) {
    m.too_long = n;
    m.size_exact = true;
    return m;
  }
  m.text = narrow(text);
  return m;
}

UINT respond_message() {
  static const UINT message = RegisterWindowMessageW(L"SkelvaneWebViewRespond");
  return message;
}

// Posted to the window when its web view's browser process has ended: a new
// web view is made from the message loop, never inside the runtime's handler.
UINT lost_message() {
  static const UINT message = RegisterWindowMessageW(L"SkelvaneWebViewLost");
  return message;
}

// The data folder still held by a browser process on its way out (a restart
// just made, a browser process that ended): ERROR_BUSY, ERROR_INVALID_STATE.
bool busy_folder(HRESULT hr) {
  return hr == static_cast<HRESULT>(0x800700AA) || hr == static_cast<HRESULT>(0x8007139F);
}
// The longest a main-frame navigation holds deliveries back, and the most it
// holds: past either, its earlier documents end as at a commit.
constexpr UINT_PTR kHoldTimer = 1;
constexpr UINT_PTR kAnswerWaitTimer = 2;
constexpr UINT kHoldMs = 60000;
constexpr size_t kMostHeldBytes = 64u << 20;

constexpr int kCreationAttempts = 8;
constexpr DWORD kCreationRetryMs = 250;
// The longest a web view's creation may take, all its steps together: a
// runtime that never answers must not keep a process with no window.
constexpr uint64_t kCreationLimitMs = 60000;
// The longest a dead browser is waited for to let its data folder go.
constexpr uint64_t kBrowserExitWaitMs = 10000;
// How often a wait without messages looks at the clock and the window.
constexpr DWORD kWaitPollMs = 100;
constexpr UINT_PTR kBrowserExitTimer = 0x5E1F;

bool is_windows_7() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const bool seven = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get =
        ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return get && get(&info) == 0 && info.dwMajorVersion == 6 && info.dwMinorVersion == 1;
  }();
  return seven;
}

Error hresult_error(HRESULT hr) { return Error{windows_error_text(static_cast<uint32_t>(hr))}; }

enum class Waited { done, gone, late, ended };

// Pumps the thread's messages until `done`, until `gone()` or until the clock
// reaches `deadline`; a quit message ends the wait too (it is posted again
// for the outer loop).
Waited pump_until(const bool& done, const std::function<bool()>& gone, const Clock& clock, uint64_t deadline) {
  for (;;) {
    if (done) return Waited::done;
    if (gone()) return Waited::gone;
    if (clock() >= deadline) return Waited::late;
    MSG msg;
    while (!done && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return Waited::ended;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!done) MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitPollMs, QS_ALLINPUT);
  }
}

// Pumps the thread's messages for `ms`; false when a quit message ends the
// wait (posted again for the outer loop).
bool pump_for(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// The outcome of one asynchronous runtime call, shared with its handler,
// which may run after the wait gave up.
template <class T>
struct Completion {
  bool done = false;
  bool abandoned = false;  // the wait ended first: what comes later is let go
  HRESULT hr = E_FAIL;
  ComPtr<T> value;
};

// A controller made after its wait ended is closed, not left open.
void let_go(ICoreWebView2Controller* controller) { controller->Close(); }
void let_go(ICoreWebView2Environment*) {}

// The handler of a call that makes a `T`: it records the outcome in `state`.
template <class Handler, class T>
ComPtr<Handler> completion_handler(const IID& iid, const std::shared_ptr<Completion<T>>& state) {
  return make_handler<Handler, HRESULT, T*>(iid, [state](HRESULT hr, T* made) {
    if (state->abandoned) {
      if (SUCCEEDED(hr) && made) let_go(made);
      return S_OK;
    }
    state->hr = hr;
    state->value = made;
    state->done = true;
    return S_OK;
  });
}

constexpr char kWindowClosed[] = "the window was closed while its web view was being made";

std::vector<uint8_t> read_body(IStream* stream) {
  return read_bounded_body([stream](uint8_t* into, size_t size) -> size_t {
    ULONG n = 0;
    if (!stream || FAILED(stream->Read(into, static_cast<ULONG>(size), &n))) return 0;
    return n;
  });
}

std::vector<bridge::HttpHeader> read_headers(ICoreWebView2HttpRequestHeaders* headers) {
  std::vector<bridge::HttpHeader> out;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (!headers || FAILED(headers->GetIterator(&it)) || !it) return out;
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    CoString name, value;
    if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put())))
      out.push_back({narrow(name.value()), narrow(value.value())});
    BOOL more = FALSE;
    if (FAILED(it->MoveNext(&more)) || !more) break;
  }
  return out;
}

// The response's headers as the runtime takes them: one "name: value" a line.
std::wstring header_lines(const ProtocolResponse& response) {
  std::wstring lines;
  for (const auto& [name, value] : response.headers) {
    if (!lines.empty()) lines += L"\r\n";
    lines += widen(name) + L": " + widen(value);
  }
  return lines;
}

// The answer when the real one cannot be made, and to a request dropped past
// the bounds: an empty 500 that the page's fetch can read, with the
// access-control headers of every reply. A fetch that failed instead would
// make the page send the same call again by posted message.
// One web view: environment, controller and core web view, with the page
// calls it has not answered yet.
class SdkWebView final : public WebView {
 public:
  SdkWebView(HWND window, HWND host_window) : window_(window), host_window_(host_window), requests_(request_host()) {
    mailbox_->host_window = host_window_;
    SetWindowSubclass(host_window_, host_subclass, kHostSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~SdkWebView() override {
    release();
    if (host_window_) RemoveWindowSubclass(host_window_, host_subclass, kHostSubclassId);
    mailbox_->close();
  }

  Result<void> build(const WebViewLoader& loader, const WebViewSettings& settings);
  // Its window was destroyed while the web view was being made.
  bool window_gone() const { return !host_window_ || !IsWindow(window_); }

  Result<void> navigate(const std::string& url) override {
    if (!webview_) return Error{"the web view is closed"};
    HRESULT hr = webview_->Navigate(widen(url).c_str());
    if (FAILED(hr)) return hresult_error(hr);
    page_ = url;
    return {};
  }
  // While a main-frame navigation is under way a script is held: handed
  // over then, the runtime runs it in the next document. Its number holds
  // the answers given after it until it has run or its document has ended.
  Result<void> evaluate_script(const std::string& script) override {
    if (!webview_) return Error{"the web view is closed"};
    const uint64_t number = requests_.scripts_handed();
    if (!navigations_.empty()) {
      std::wstring text = widen(script);
      held_bytes_ += text.size() * sizeof(wchar_t);
      held_scripts_.push_back({std::move(text), number});
      if (held_bytes_ > kMostHeldBytes) end_documents();
      return {};
    }
    return execute(widen(script), number);
  }
  Result<void> execute(const std::wstring& script, uint64_t number) {
    std::weak_ptr<Mailbox> alive = mailbox_;
    auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [alive, view = this, number](HRESULT, LPCWSTR) {
          auto shared = alive.lock();
          if (shared && !shared->closed) view->requests_.scripts_done(number);
          return S_OK;
        });
    HRESULT hr = webview_->ExecuteScript(script.c_str(), done.Get());
    if (FAILED(hr)) {
      requests_.scripts_done(number);  // it never runs: nothing waits for it
      return hresult_error(hr);
    }
    return {};
  }
  bool navigated_at_creation() const override { return true; }
  Result<void> resize(RECT bounds) override {
    if (host_window_) {
      SetWindowPos(host_window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!controller_) return {};
    RECT inner{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
    HRESULT hr = controller_->put_Bounds(inner);
    if (FAILED(hr)) return hresult_error(hr);
    return {};
  }

 private:
  // Tasks for the main thread from any thread, run in order from the host
  // window's messages. Closed with the web view: what waits then is dropped,
  // and so is what comes later. Outlives the web view while a task or a
  // responder holds it.
  struct Mailbox {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::atomic<bool> closed{false};
    std::atomic<HWND> host_window{nullptr};

    void post(std::function<void()> task) {
      {
        std::lock_guard lock(mutex);
        if (closed) return;  // the task goes outside the lock, as it may post again
        tasks.push_back(std::move(task));
      }
      PostMessageW(host_window, respond_message(), 0, 0);
    }
    std::deque<std::function<void()>> take() {
      std::lock_guard lock(mutex);
      return std::exchange(tasks, {});
    }
    void close() {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      take();
    }
  };
  // A request the page waits on: answered through the deferral.
  struct Pending {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  PageRequestHost<Pending> request_host() {
    PageRequestHost<Pending> h;
    h.answer = [this](Pending& pending, const ProtocolResponse& response) { complete(pending, response); };
    h.post = [mailbox = mailbox_](std::function<void()> task) { mailbox->post(std::move(task)); };
    h.after_wait = [this](std::function<void()> task) {
      answer_waits_.push_back({GetTickCount64() + kAnswerWaitMs, std::move(task)});
      if (answer_waits_.size() == 1 && host_window_) SetTimer(host_window_, kAnswerWaitTimer, kAnswerWaitMs, nullptr);
    };
    return h;
  }

  static LRESULT CALLBACK window_subclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  static LRESULT CALLBACK host_subclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

  // Runs a creation step again, briefly, while the runtime finds the data
  // folder busy; `failed` is the step's failing code.
  template <class Step>
  Result<void> with_retries(Step step);
  // Waits for a creation step's outcome while the window lives and the
  // creation has time left; `what` names the step in errors.
  Result<void> wait_for(const bool& done, const char* what);
  template <class T>
  Result<void> take_when_done(Completion<T>& state, const char* what, ComPtr<T>& out) {
    if (auto waited = wait_for(state.done, what); !waited.ok()) {
      state.abandoned = true;
      return waited;
    }
    if (FAILED(state.hr) || !state.value) return hresult_error(FAILED(state.hr) ? state.hr : E_NOINTERFACE);
    out = state.value;
    return {};
  }
  Result<void> create_environment(const WebViewLoader& loader, const WebViewSettings& settings, HRESULT& failed);
  Result<void> create_controller(const WindowDescription& d, HRESULT& failed);
  // What pages ask beyond their own document: new windows, permissions,
  // outside handlers; and what the host does when the runtime's processes fail.
  Result<void> guard_pages();
  // Certificate errors, credential prompts and client-certificate requests:
  // refused, never shown to the user.
  Result<void> refuse_network_prompts();
  Result<void> watch_browser_exit();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // A renderer that ended or hangs: its page is loaded again, within bounds.
  void reload_failed_page(const char* why);
  // The page's process is gone or hung: its documents can answer nothing.
  void end_dead_documents() {
    navigations_.clear();
    end_documents();
    release_held();
  }
  // The dead browser's web view is made again once that browser has let its
  // data folder go, or after a bounded wait.
  void rebuild_when_free();
  // The response for a request when none can be made then.
  void make_spare_response();
  // Answers with the response made in advance and makes the next; false when
  // there is none or it could not be set.
  bool respond_with_spare(ICoreWebView2WebResourceRequestedEventArgs* args);
  Result<void> apply_settings(const WindowDescription& d);
  Result<void> add_scripts(const WindowDescription& d);
  Result<void> add_page_calls(const WebViewSettings& settings);
  Result<void> refuse_downloads();
  // The main frame's navigations: deliveries are held from a navigation's
  // start to its end, and its earlier documents end where it commits or
  // restores one.
  Result<void> follow_navigations();
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  // The documents so far have ended (a commit, a restore, an ended renderer):
  // the bridge drops what was theirs, the scripts held for them go, and
  // answers no longer wait for their scripts.
  void end_documents();
  // The navigations under way have all ended without another document:
  // what was held goes to the document that stays.
  void release_held();
  void on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void answer_own_origin(ICoreWebView2WebResourceRequestedEventArgs* args);
  void complete(Pending& pending, const ProtocolResponse& response);
  // Puts the response on the request; false when the runtime made none.
  bool respond(ICoreWebView2WebResourceRequestedEventArgs* args, const ProtocolResponse& response);
  void run_tasks();
  void fit_to_window();
  void move_focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // The page is on screen while its window is shown and not minimised; the
  // runtime hears of neither by itself (its windows are children of ours).
  static bool shown(HWND window) { return IsWindowVisible(window) && !IsIconic(window); }
  void follow_visibility() {
    const bool now = shown(window_);
    if (!controller_ || now == visible_) return;
    if (SUCCEEDED(controller_->put_IsVisible(now ? TRUE : FALSE))) visible_ = now;
  }
  // Ends the web view: the subclass goes, the controller is closed.
  void release();

  HWND window_;
  HWND host_window_;
  bool subclassed_ = false;
  bool visible_ = false;  // what the controller was last told
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken request_token_{};
  EventRegistrationToken message_token_{};
  EventRegistrationToken loading_token_{};
  EventRegistrationToken starting_token_{};
  EventRegistrationToken source_token_{};
  EventRegistrationToken completed_token_{};
  EventRegistrationToken download_token_{};
  EventRegistrationToken new_window_token_{};
  EventRegistrationToken permission_token_{};
  EventRegistrationToken failed_token_{};
  EventRegistrationToken scheme_token_{};
  EventRegistrationToken certificate_token_{};
  EventRegistrationToken credentials_token_{};
  EventRegistrationToken client_certificate_token_{};
  EventRegistrationToken exited_token_{};
  ComPtr<ICoreWebView2_18> webview18_;
  ComPtr<ICoreWebView2_14> webview14_;
  ComPtr<ICoreWebView2_10> webview10_;
  ComPtr<ICoreWebView2_5> webview5_;
  ComPtr<ICoreWebView2Environment5> environment5_;
  Clock clock_;
  uint64_t creation_deadline_ = 0;
  bool autoplay_ = true;
  std::function<void(std::string)> failed_;
  HangWatch hang_;
  RecoveryBudget reloads_;
  bool gave_up_ = false;
  // Its browser has ended (ProcessFailed, or BrowserProcessExited saying it
  // failed), and has let go of the data folder (BrowserProcessExited): the
  // runtime raises the two in either order.
  bool browser_failed_ = false;
  bool browser_exited_ = false;
  uint64_t exit_deadline_ = 0;
  ComPtr<ICoreWebView2WebResourceResponse> spare_response_;
  std::function<void(std::string, std::string)> new_window_requested_;
  std::function<void(std::string)> lost_;
  // The page shown last: the one a new web view shows after a lost one.
  std::string page_;
  bool lost_posted_ = false;
  ComPtr<ICoreWebView2_4> webview4_;
  std::string label_;
  std::function<void(ProtocolRequest, ProtocolResponder)> protocol_request_;
  std::function<void(PostedMessage)> posted_message_;
  std::function<void()> document_started_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  // Requests no response could be made for at all: kept deferred, never
  // completed without one, until the web view closes.
  std::vector<Pending> held_;
  // What the runtime has said so far of each main-frame navigation under
  // way (by its id; a redirect keeps it).
  struct Navigation {
    bool new_document = false;   // SourceChanged said so: a restore raises no ContentLoading
    bool same_document = false;  // SourceChanged said it stays
    bool download = false;       // it became a download
  };
  std::map<UINT64, Navigation> navigations_;
  struct HeldScript {
    std::wstring script;
    uint64_t number;
  };
  std::deque<HeldScript> held_scripts_;
  size_t held_bytes_ = 0;
  // Ends of answers' waits, soonest first (all wait alike).
  std::deque<std::pair<ULONGLONG, std::function<void()>>> answer_waits_;
  void run_answer_waits();
  // The page calls under way, and their answers' order after the scripts
  // handed to ExecuteScript. A request released unanswered is parked, as
  // completing a deferral with no response would send it on to the network.
  PageRequests<Pending> requests_;
};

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
  // The engine takes no file dropped from outside, so none can navigate the
  // page to it; where the window handles drops, its own drop target does.
  ComPtr<ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(query(controller_.Get(), IID_ICoreWebView2Controller4, controller4)) && controller4)
    controller4->put_AllowExternalDrop(FALSE);
  if (auto r = apply_settings(d); !r.ok()) return r;
  if (auto r = add_scripts(d); !r.ok()) return r;
  if (auto r = add_page_calls(settings); !r.ok()) return r;
  if (auto r = refuse_downloads(); !r.ok()) return r;
  if (auto r = follow_navigations(); !r.ok()) return r;
  if (auto r = guard_pages(); !r.ok()) return r;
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

Result<void> SdkWebView::create_environment(const WebViewLoader& loader, const WebViewSettings& settings,
                                            HRESULT& failed) {
  ComPtr<EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(environment_option_values(settings)));
  auto state = std::make_shared<Completion<ICoreWebView2Environment>>();
  auto handler = completion_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, state);
  HRESULT hr = loader.create_environment(nullptr, settings.data_folder.c_str(),
                                         static_cast<ICoreWebView2EnvironmentOptions*>(options.Get()), handler.Get());
  if (FAILED(hr)) {
    failed = hr;
    return hresult_error(hr);
  }
  auto taken = take_when_done(*state, "the web view environment", environment_);
  if (window_gone()) return Error{kWindowClosed};
  if (!taken.ok()) failed = state->hr;
  return taken;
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
  if (FAILED(hr)) {
    failed = hr;
    return hresult_error(hr);
  }
  auto taken = take_when_done(*state, "the web view controller", controller_);
  if (window_gone()) return Error{kWindowClosed};
  if (!taken.ok()) failed = state->hr;
  return taken;
}

Result<void> SdkWebView::apply_settings(const WindowDescription& d) {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = webview_->get_Settings(&settings);
  if (FAILED(hr) || !settings) return hresult_error(FAILED(hr) ? hr : E_NOINTERFACE);
  auto check = [](HRESULT hr) -> Result<void> {
    if (FAILED(hr)) return hresult_error(hr);
    return {};
  };
  // Each on the interface that carries it; one the runtime lacks is skipped.
  auto with = [&settings](const IID& iid, auto& interface_ptr) {
    return SUCCEEDED(query(settings.Get(), iid, interface_ptr)) && interface_ptr;
  };
  const BOOL zoom = d.zoom_hotkeys_enabled ? TRUE : FALSE;
  if (auto r = check(settings->put_IsStatusBarEnabled(FALSE)); !r.ok()) return r;
  if (auto r = check(settings->put_AreDefaultContextMenusEnabled(TRUE)); !r.ok()) return r;
  if (auto r = check(settings->put_IsZoomControlEnabled(zoom)); !r.ok()) return r;
  if (auto r = check(settings->put_AreDevToolsEnabled(FALSE)); !r.ok()) return r;
  if (auto r = check(settings->put_IsScriptEnabled(d.javascript_disabled ? FALSE : TRUE)); !r.ok()) return r;
  if (d.user_agent) {
    ComPtr<ICoreWebView2Settings2> s2;
    if (with(IID_ICoreWebView2Settings2, s2)) {
      if (auto r = check(s2->put_UserAgent(widen(*d.user_agent).c_str())); !r.ok()) return r;
    }
  }
  ComPtr<ICoreWebView2Settings4> s4;
  if (with(IID_ICoreWebView2Settings4, s4)) {
    if (auto r = check(s4->put_IsGeneralAutofillEnabled(d.general_autofill_enabled ? TRUE : FALSE)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings5> s5;
  if (with(IID_ICoreWebView2Settings5, s5)) {
    if (auto r = check(s5->put_IsPinchZoomEnabled(zoom)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings6> s6;
  if (with(IID_ICoreWebView2Settings6, s6)) {
    if (auto r = check(s6->put_IsSwipeNavigationEnabled(FALSE)); !r.ok()) return r;
  }
  ComPtr<ICoreWebView2Settings9> s9;
  if (with(IID_ICoreWebView2Settings9, s9)) {
    if (auto r = check(s9->put_IsNonClientRegionSupportEnabled(TRUE)); !r.ok()) return r;
  }
  return {};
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

Result<void> SdkWebView::add_page_calls(const WebViewSettings&) {
  auto request_handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        on_request(args);
        return S_OK;
      });
  HRESULT hr = webview_->add_WebResourceRequested(request_handler.Get(), &request_token_);
  if (FAILED(hr)) return hresult_error(hr);
  // Requests of every source (documents, workers) where the runtime can say so:
  // the bridge's protocol, and the client's own origin at any port, with or
  // without a user name (on_request tells them apart exactly).
  std::vector<std::wstring> filters{kBridgeFilter};
  for (bool https : {false, true}) {
    const std::string own = bridge::own_origin_url(https);
    const size_t host = own.find("://") + 3;
    filters.push_back(widen(own) + L"*");
    filters.push_back(widen(own.substr(0, host)) + L"*@" + widen(own.substr(host)) + L"*");
  }
  ComPtr<ICoreWebView2_22> webview22;
  if (FAILED(query(webview_.Get(), IID_ICoreWebView2_22, webview22))) webview22.Reset();
  for (const std::wstring& filter : filters) {
    if (webview22) {
      hr = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    } else {
      hr = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
    if (FAILED(hr)) return hresult_error(hr);
  }

  auto message_handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        // The source is the runtime's word for the posting document; a
        // message that is not a text is not a page call.
        CoString source, text;
        if (!args || FAILED(args->get_Source(source.put())) || FAILED(args->TryGetWebMessageAsString(text.put()))) {
          return S_OK;
        }
        if (posted_message_) posted_message_(posted_text(label_, source.view(), text.view()));
        return S_OK;
      });
  hr = webview_->add_WebMessageReceived(message_handler.Get(), &message_token_);
  if (FAILED(hr)) return hresult_error(hr);

  return {};
}

// The runtime raises NavigationStarting for each main-frame navigation (a
// redirect again, with the same id), then for a new document SourceChanged
// and ContentLoading before any of its scripts, and NavigationCompleted
// last, also for one cancelled, one that stays in its document and one that
// loads nothing. A script handed over after NavigationStarting runs in the
// next document, so deliveries wait until the runtime has said which it is.
// A restore from the back-forward cache loads no content: its SourceChanged
// and its completion are all that tell of it, and a navigation the runtime
// reports as neither failed nor staying is taken for a new document.
Result<void> SdkWebView::follow_navigations() {
  auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        UINT64 id = 0;
        if (!args || FAILED(args->get_NavigationId(&id))) return S_OK;
        navigations_.try_emplace(id);
        if (host_window_) SetTimer(host_window_, kHoldTimer, kHoldMs, nullptr);
        return S_OK;
      });
  HRESULT hr = webview_->add_NavigationStarting(starting.Get(), &starting_token_);
  if (FAILED(hr)) return hresult_error(hr);

  auto source =
      make_handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>(
          IID_ICoreWebView2SourceChangedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
            BOOL new_document = TRUE;  // unsure: a new one
            if (args) args->get_IsNewDocument(&new_document);
            for (auto& [id, navigation] : navigations_) {
              if (new_document) {
                navigation.new_document = true;
              } else {
                navigation.same_document = true;
              }
            }
            return S_OK;
          });
  hr = webview_->add_SourceChanged(source.Get(), &source_token_);
  if (FAILED(hr)) return hresult_error(hr);

  // A new document is committed: nothing more goes to the earlier ones.
  auto loading =
      make_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            UINT64 id = 0;
            if (args && SUCCEEDED(args->get_NavigationId(&id))) navigations_.erase(id);
            CoString uri;
            if (webview_ && SUCCEEDED(webview_->get_Source(uri.put())) && !uri.view().empty())
              page_ = narrow(uri.view());
            end_documents();
            if (navigations_.empty()) release_held();
            return S_OK;
          });
  hr = webview_->add_ContentLoading(loading.Get(), &loading_token_);
  if (FAILED(hr)) return hresult_error(hr);

  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationCompletedEventArgs*>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        navigation_completed(args);
        return S_OK;
      });
  hr = webview_->add_NavigationCompleted(completed.Get(), &completed_token_);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

void SdkWebView::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (!args || FAILED(args->get_NavigationId(&id))) return;
  auto it = navigations_.find(id);
  if (it == navigations_.end()) return;  // committed already, or not the main frame's
  const Navigation navigation = it->second;
  navigations_.erase(it);
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) success = TRUE;  // unsure: a new document
  int status = 0;
  ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
  if (SUCCEEDED(query(args, IID_ICoreWebView2NavigationCompletedEventArgs2, args2)) && args2)
    args2->get_HttpStatusCode(&status);
  // Cancelled, stopped, a download, a 204 or 205: the document stays.
  const bool stayed = navigation.same_document || !success || navigation.download || status == 204 || status == 205;
  if (navigation.new_document || !stayed) end_documents();
  if (navigations_.empty()) release_held();
}

void SdkWebView::end_documents() {
  held_scripts_.clear();
  held_bytes_ = 0;
  requests_.new_document();
  if (document_started_) document_started_();
}

void SdkWebView::release_held() {
  if (host_window_) KillTimer(host_window_, kHoldTimer);
  auto held = std::exchange(held_scripts_, {});
  held_bytes_ = 0;
  for (HeldScript& h : held) (void)execute(h.script, h.number);
}

// The client saves no file a page asks for: left alone, the runtime writes
// every download into the user's Downloads folder without asking. A runtime
// without the event cannot be told (see the tests' report).
Result<void> SdkWebView::refuse_downloads() {
  if (FAILED(query(webview_.Get(), IID_ICoreWebView2_4, webview4_)) || !webview4_) {
    webview4_.Reset();
    return {};
  }
  auto handler =
      make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            if (args) args->put_Cancel(TRUE);
            // The navigation that became it leaves its document in place.
            for (auto& [id, navigation] : navigations_) navigation.download = true;
            return S_OK;
          });
  HRESULT hr = webview4_->add_DownloadStarting(handler.Get(), &download_token_);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

// Answered at once: a request left without a response goes on to the
// network, to whatever listens on that port. When no response can be made,
// the one made in advance answers; only without it is the request held
// unanswered until the web view closes.
void SdkWebView::answer_own_origin(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (respond(args, own_origin_response()) || respond(args, dropped_call_response()) || respond_with_spare(args)) {
    return;
  }
  Pending held;
  held.args = args;
  if (SUCCEEDED(args->GetDeferral(&held.deferral)) && held.deferral) held_.push_back(std::move(held));
}

Result<void> SdkWebView::guard_pages() {
  // No window is ever made for a page: window.open() gets none, and the
  // address goes where a click on a link aimed at a new window goes.
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (!args) return S_OK;
        args->put_Handled(TRUE);
        CoString uri, source;
        if (FAILED(args->get_Uri(uri.put())) || uri.view().empty()) return S_OK;
        // The frame that asked, where the runtime says; else the top document.
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
        ComPtr<ICoreWebView2FrameInfo> frame;
        if (SUCCEEDED(query(args, IID_ICoreWebView2NewWindowRequestedEventArgs3, args3)) && args3 &&
            SUCCEEDED(args3->get_OriginalSourceFrameInfo(&frame)) && frame) {
          if (FAILED(frame->get_Source(source.put()))) return S_OK;
        } else if (!webview_ || FAILED(webview_->get_Source(source.put()))) {
          return S_OK;
        }
        if (source.view().empty()) return S_OK;
        if (new_window_requested_) new_window_requested_(narrow(uri.view()), narrow(source.view()));
        return S_OK;
      });
  HRESULT hr = webview_->add_NewWindowRequested(new_window.Get(), &new_window_token_);
  if (FAILED(hr)) return hresult_error(hr);

  // Every permission a page asks for is denied, and the answer is not kept
  // in the profile: nothing is asked of the user, nothing granted later.
  // Autoplay alone is granted where the host lets media play without a
  // gesture, as its browser arguments do.
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [autoplay = autoplay_](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (!args) return S_OK;
        ComPtr<ICoreWebView2PermissionRequestedEventArgs3> args3;
        if (SUCCEEDED(query(args, IID_ICoreWebView2PermissionRequestedEventArgs3, args3)) && args3)
          args3->put_SavesInProfile(FALSE);
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        const bool allowed =
            SUCCEEDED(args->get_PermissionKind(&kind)) && kind == COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY && autoplay;
        args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
      });
  hr = webview_->add_PermissionRequested(permission.Get(), &permission_token_);
  if (FAILED(hr)) return hresult_error(hr);

  // No outside handler starts from a page (mailto:, ms-settings:, the
  // client's own scheme): the runtime would ask the user and start it.
  if (SUCCEEDED(query(webview_.Get(), IID_ICoreWebView2_18, webview18_)) && webview18_) {
    auto scheme = make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                               ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(
        IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
        [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          if (args) args->put_Cancel(TRUE);
          return S_OK;
        });
    hr = webview18_->add_LaunchingExternalUriScheme(scheme.Get(), &scheme_token_);
    if (FAILED(hr)) return hresult_error(hr);
  } else {
    webview18_.Reset();
  }

  auto failed =
      make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(kind);
            return S_OK;
          });
  hr = webview_->add_ProcessFailed(failed.Get(), &failed_token_);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

// The page's document has ended with its process, or hangs: it can no
// longer answer, so its listeners go (a close-requested one would keep the
// window open for ever) and a new document takes its place.
void SdkWebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      if (browser_failed_) break;
      browser_failed_ = true;
      end_dead_documents();
      exit_deadline_ = clock_() + kBrowserExitWaitMs;
      if (!browser_exited_ && host_window_) SetTimer(host_window_, kBrowserExitTimer, 250, nullptr);
      rebuild_when_free();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      hang_.reset();
      reload_failed_page("its renderer ended again and again");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Raised every few seconds while the page is busy: a level load or a
      // busy machine is no hang; reports going on without a break are.
      if (hang_.report(clock_())) reload_failed_page("its page stopped answering again and again");
      break;
    default: break;  // frames, GPU and helper processes: the runtime starts them again
  }
}

void SdkWebView::reload_failed_page(const char* why) {
  if (gave_up_) return;
  end_dead_documents();
  if (!reloads_.take(clock_())) {
    gave_up_ = true;
    if (failed_) {
      failed_(std::string(why) + ": reloaded " + std::to_string(RecoveryBudget::kLimit) + " times within " +
              std::to_string(RecoveryBudget::kWindowMs / 1000) + " s");
    }
    return;
  }
  if (webview_) webview_->Reload();
}

void SdkWebView::rebuild_when_free() {
  if (!browser_failed_ || lost_posted_ || !lost_) return;
  if (!browser_exited_ && clock_() < exit_deadline_) return;
  if (host_window_) KillTimer(host_window_, kBrowserExitTimer);
  // Made again from the message loop, never inside the runtime's handler.
  lost_posted_ = PostMessageW(window_, lost_message(), 0, 0) != FALSE;
}

// Registers `act` for an event of the later web view interface `I`, where
// the runtime has that interface; `add` is its add method.
template <class Handler, class Args, class I, class Act>
Result<void> on_event(ICoreWebView2* webview, const IID& iid, ComPtr<I>& holder, const IID& handler_iid,
                      HRESULT (STDMETHODCALLTYPE I::*add)(Handler*, EventRegistrationToken*),
                      EventRegistrationToken& token, Act act) {
  if (FAILED(query(webview, iid, holder)) || !holder) {
    holder.Reset();
    return {};
  }
  auto handler = make_handler<Handler, ICoreWebView2*, Args*>(handler_iid, [act](ICoreWebView2*, Args* args) {
    if (args) act(args);
    return S_OK;
  });
  HRESULT hr = (holder.Get()->*add)(handler.Get(), &token);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

Result<void> SdkWebView::refuse_network_prompts() {
  // A certificate that does not verify: the request is cancelled, and no
  // interstitial page lets the user go on to an impostor under the game's
  // origin.
  auto certificate = on_event<ICoreWebView2ServerCertificateErrorDetectedEventHandler,
                              ICoreWebView2ServerCertificateErrorDetectedEventArgs>(
      webview_.Get(), IID_ICoreWebView2_14, webview14_, IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
      &ICoreWebView2_14::add_ServerCertificateErrorDetected, certificate_token_,
      [](ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
        args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
      });
  if (!certificate.ok()) return certificate;
  // A server's prompt for a user name and password, in words it chooses.
  auto credentials = on_event<ICoreWebView2BasicAuthenticationRequestedEventHandler,
                              ICoreWebView2BasicAuthenticationRequestedEventArgs>(
      webview_.Get(), IID_ICoreWebView2_10, webview10_, IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
      &ICoreWebView2_10::add_BasicAuthenticationRequested, credentials_token_,
      [](ICoreWebView2BasicAuthenticationRequestedEventArgs* args) { args->put_Cancel(TRUE); });
  if (!credentials.ok()) return credentials;
  // A server asking for a client certificate gets none: answered without
  // one, as a browser with no certificate installed answers.
  return on_event<ICoreWebView2ClientCertificateRequestedEventHandler,
                  ICoreWebView2ClientCertificateRequestedEventArgs>(
      webview_.Get(), IID_ICoreWebView2_5, webview5_, IID_ICoreWebView2ClientCertificateRequestedEventHandler,
      &ICoreWebView2_5::add_ClientCertificateRequested, client_certificate_token_,
      [](ICoreWebView2ClientCertificateRequestedEventArgs* args) {
        args->put_SelectedCertificate(nullptr);
        args->put_Handled(TRUE);
      });
}

Result<void> SdkWebView::watch_browser_exit() {
  if (FAILED(query(environment_.Get(), IID_ICoreWebView2Environment5, environment5_)) || !environment5_) {
    environment5_.Reset();  // an older runtime: the bounded wait alone
    return {};
  }
  auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                              ICoreWebView2BrowserProcessExitedEventArgs*>(
      IID_ICoreWebView2BrowserProcessExitedEventHandler,
      [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
        browser_exited_ = true;
        COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
        if (args && SUCCEEDED(args->get_BrowserProcessExitKind(&kind)) &&
            kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED && !browser_failed_) {
          browser_failed_ = true;
          end_dead_documents();
        }
        rebuild_when_free();
        return S_OK;
      });
  HRESULT hr = environment5_->add_BrowserProcessExited(handler.Get(), &exited_token_);
  if (FAILED(hr)) return hresult_error(hr);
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

void SdkWebView::make_spare_response() {
  ProtocolResponse failure = dropped_call_response();
  const std::wstring reason = widen(http::reason_phrase(failure.status));
  ComPtr<ICoreWebView2WebResourceResponse> made;
  if (environment_ &&
      SUCCEEDED(environment_->CreateWebResourceResponse(nullptr, failure.status, reason.c_str(),
                                                        header_lines(failure).c_str(), &made)) &&
      made) {
    spare_response_ = made;
  }
}

bool SdkWebView::respond_with_spare(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!spare_response_ || FAILED(args->put_Response(spare_response_.Get()))) return false;
  spare_response_.Reset();
  make_spare_response();
  return true;
}

void SdkWebView::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (!args || FAILED(args->get_Request(&request)) || !request) return;
  CoString uri, method;
  request->get_Uri(uri.put());
  const std::string address = narrow(uri.value());
  if (!is_bridge_address(address, kBridgeOrigin)) {
    if (is_own_origin_address(address)) answer_own_origin(args);
    return;  // anyone else's: it goes on
  }
  // A worker's request is raised in every web view of the profile and comes
  // from no document the bridge serves: none of them runs it.
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs2> args2;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  if (SUCCEEDED(query(args, IID_ICoreWebView2WebResourceRequestedEventArgs2, args2)) && args2 &&
      FAILED(args2->get_RequestedSourceKind(&kind))) {
    kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE;
  }
  if (kind != COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) {
    if (!respond(args, dropped_call_response())) respond_with_spare(args);
    return;
  }
  request->get_Method(method.put());

  ProtocolRequest req;
  req.method = narrow(method.value());
  req.url = address;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(&headers))) req.headers = read_headers(headers.Get());
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(&content))) req.body = read_body(content.Get());

  Pending pending;
  pending.args = args;
  if (FAILED(args->GetDeferral(&pending.deferral)) || !pending.deferral || !protocol_request_) {
    // Without a deferral only an answer given now reaches the page, and a
    // request left without one goes on to the network: the call does not
    // run, the page is told at once; when no response can be made now,
    // with the one made in advance.
    if (!respond(args, dropped_call_response())) respond_with_spare(args);
    return;
  }
  const size_t body_bytes = req.body.size();
  protocol_request_(std::move(req), requests_.accept(std::move(pending), body_bytes));
}

bool SdkWebView::respond(ICoreWebView2WebResourceRequestedEventArgs* args, const ProtocolResponse& response) {
  if (!environment_ || !args) return false;
  ComPtr<IStream> body;
  if (!response.body.empty()) {
    body.Attach(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    if (!body) return false;
  }
  const std::wstring reason = widen(http::reason_phrase(response.status));
  ComPtr<ICoreWebView2WebResourceResponse> reply;
  if (FAILED(environment_->CreateWebResourceResponse(body.Get(), response.status, reason.c_str(),
                                                     header_lines(response).c_str(), &reply)) ||
      !reply) {
    return false;
  }
  return SUCCEEDED(args->put_Response(reply.Get()));
}

// A deferral completed without a response sends the request on to the
// network, key and all: it is completed only with one, the failure response
// when the real one cannot be made, and otherwise kept until the web view closes.
void SdkWebView::complete(Pending& pending, const ProtocolResponse& response) {
  if (!respond(pending.args.Get(), response) && !respond(pending.args.Get(), dropped_call_response())) {
    held_.push_back(std::move(pending));
    return;
  }
  if (pending.deferral) pending.deferral->Complete();
}

void SdkWebView::run_answer_waits() {
  const ULONGLONG now = GetTickCount64();
  std::vector<std::function<void()>> due;
  while (!answer_waits_.empty() && answer_waits_.front().first <= now) {
    due.push_back(std::move(answer_waits_.front().second));
    answer_waits_.pop_front();
  }
  if (host_window_) {
    KillTimer(host_window_, kAnswerWaitTimer);
    if (!answer_waits_.empty())
      SetTimer(host_window_, kAnswerWaitTimer, static_cast<UINT>(answer_waits_.front().first - now), nullptr);
  }
  for (auto& task : due) task();
}

void SdkWebView::run_tasks() {
  for (auto& task : mailbox_->take()) task();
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
    auto* view = reinterpret_cast<SdkWebView*>(data);
    view->navigations_.clear();
    view->end_documents();
    view->release_held();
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

}  // namespace

EnvironmentOptionValues environment_option_values(const WebViewSettings& settings) {
  EnvironmentOptionValues v;
  const std::string own = bridge::own_origin_url(false);
  v.additional_browser_arguments =
      settings.browser_arguments + widen(unresolved_hosts_switch({kBridgeHost, own.substr(own.find("://") + 3)}));
  v.language = settings.language;
  v.target_compatible_browser_version = kTargetCompatibleBrowserVersion;
  if (settings.description) {
    v.browser_extensions = settings.description->browser_extensions_enabled;
    v.scroll_bar_style = settings.description->fluent_overlay_scroll_bars ? COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY
                                                                          : COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
  }
  return v;
}

std::optional<COREWEBVIEW2_COLOR> default_background(const WindowDescription& d, bool for_options, bool windows_7) {
  if (d.transparent) {
    if (windows_7 && !for_options) return std::nullopt;
    return COREWEBVIEW2_COLOR{0, 0, 0, 0};
  }
  if (!d.background_color) return std::nullopt;
  const Rgba& c = *d.background_color;
  const BYTE alpha = (c.alpha == 0 && !(windows_7 && !for_options)) ? 0 : 255;
  return COREWEBVIEW2_COLOR{alpha, c.red, c.green, c.blue};
}

Result<std::unique_ptr<WebView>> SdkWebViewEngine::create(HWND host_window, const WebViewSettings& settings) {
  if (!settings.description) return Error{"the web view has no description"};
  if (!loader_.create_environment) return Error{"the web view loader is missing"};
  auto view = std::make_unique<SdkWebView>(GetParent(host_window), host_window);
  if (auto built = view->build(loader_, settings); !built.ok()) return built.error();
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace skelvane::shell::win32
