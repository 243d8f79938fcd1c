// The web view on the Edge runtime, for the files of shell/win32/host alone:
// the record of one web view and what each concern's file gives the others.
// Main thread only, but where a member says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "shell/core/page_requests.h"
#include "shell/core/recovery.h"
#include "shell/win32/host/com.h"
#include "shell/win32/host/completion.h"
#include "shell/win32/host/webview2_engine.h"

namespace skelvane::shell::win32 {

// The bridge's protocol address as the sending half writes it.
inline constexpr char kBridgeHost[] = "ipc.localhost";
inline constexpr char kBridgeOrigin[] = "http://ipc.localhost";
inline constexpr wchar_t kBridgeFilter[] = L"http://ipc.localhost/*";

// Timers of the host window: a main-frame navigation's hold, the answers'
// waits, the wait for a dead browser to let its data folder go.
inline constexpr UINT_PTR kHoldTimer = 1;
inline constexpr UINT_PTR kAnswerWaitTimer = 2;
inline constexpr UINT_PTR kBrowserExitTimer = 0x5E1F;

// webview2_page_calls.cpp: posted to the host window when tasks wait in its
// mailbox. webview2_failure.cpp: posted to the window when its web view's
// browser process has ended, so that a new web view is made from the message
// loop, never inside the runtime's handler.
UINT respond_message();
UINT lost_message();

// The sender and arguments of an event handler's Invoke.
template <class Invoke>
struct EventOf;
template <class Handler, class Sender, class Args>
struct EventOf<HRESULT (STDMETHODCALLTYPE Handler::*)(Sender*, Args*)> {
  using SenderType = Sender;
  using ArgsType = Args;
};

// Registers `act(args)` for the event `add` of `source` under `token`;
// `iid` is the handler's. The runtime's arguments may be null.
template <class Source, class Handler, class Act>
Result<void> listen(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                    const IID& iid, EventRegistrationToken& token, Act act) {
  using Event = EventOf<decltype(&Handler::Invoke)>;
  using Sender = typename Event::SenderType;
  using Args = typename Event::ArgsType;
  auto handler = make_handler<Handler, Sender*, Args*>(iid, [act](Sender*, Args* args) {
    act(args);
    return S_OK;
  });
  HRESULT hr = (source->*add)(handler.Get(), &token);
  if (FAILED(hr)) return hresult_error(hr);
  return {};
}

// One web view: environment, controller and core web view, with the page
// calls it has not answered yet.
class SdkWebView final : public WebView {
 public:
  SdkWebView(HWND window, HWND host_window);
  ~SdkWebView() override;

  // webview2_engine.cpp: the web view made, set up and shown.
  Result<void> build(const WebViewLoader& loader, const WebViewSettings& settings);
  // Its window was destroyed while the web view was being made.
  bool window_gone() const { return !host_window_ || !IsWindow(window_); }
  Result<void> navigate(const std::string& url) override;
  bool navigated_at_creation() const override { return true; }
  Result<void> resize(RECT bounds) override;

  // webview2_scripts.cpp: while a main-frame navigation is under way a
  // script is held: handed over then, the runtime runs it in the next
  // document. Its number holds the answers given after it until it has run
  // or its document has ended.
  Result<void> evaluate_script(const std::string& script) override;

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

    // Any thread.
    void post(std::function<void()> task) {
      {
        std::lock_guard lock(mutex);
        if (closed) return;  // the task goes outside the lock, as it may post again
        tasks.push_back(std::move(task));
      }
      PostMessageW(host_window, respond_message(), 0, 0);
    }
    // Any thread.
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

  // webview2_engine.cpp: the steps of the build, and the windows' messages.
  static LRESULT CALLBACK window_subclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  static LRESULT CALLBACK host_subclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  // Runs a creation step again, briefly, while the runtime finds the data
  // folder busy; `failed` is the step's failing code.
  template <class Step>
  Result<void> with_retries(Step step);
  // Waits for a creation step's outcome while the window lives and the
  // creation has time left; `what` names the step in errors.
  Result<void> wait_for(const bool& done, const char* what);
  // The object a creation step made once `called` started it, into `out`;
  // `failed` is set to the step's failing code.
  template <class T>
  Result<void> take_when_done(HRESULT called, Completion<T>& state, const char* what, ComPtr<T>& out, HRESULT& failed);
  Result<void> create_environment(const WebViewLoader& loader, const WebViewSettings& settings, HRESULT& failed);
  Result<void> create_controller(const WindowDescription& d, HRESULT& failed);
  Result<void> add_scripts(const WindowDescription& d);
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

  // webview2_options.cpp: the description's settings on the core web view.
  Result<void> apply_settings(const WindowDescription& d);

  // webview2_page_calls.cpp: the page calls' requests, posted messages and
  // responses, and the client's own origin.
  PageRequestHost<Pending> request_host();
  Result<void> add_page_calls(const WebViewSettings& settings);
  void on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void answer_own_origin(ICoreWebView2WebResourceRequestedEventArgs* args);
  void complete(Pending& pending, const ProtocolResponse& response);
  // Puts the response on the request; false when the runtime made none.
  bool respond(ICoreWebView2WebResourceRequestedEventArgs* args, const ProtocolResponse& response);
  // The response for a request when none can be made then.
  void make_spare_response();
  // Answers with the response made in advance and makes the next; false when
  // there is none or it could not be set.
  bool respond_with_spare(ICoreWebView2WebResourceRequestedEventArgs* args);
  void run_tasks();
  void run_answer_waits();

  // webview2_scripts.cpp: scripts handed to the runtime, and the main frame's
  // navigations: deliveries are held from a navigation's start to its end,
  // and its earlier documents end where it commits or restores one.
  Result<void> execute(const std::wstring& script, uint64_t number);
  Result<void> follow_navigations();
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  // The documents so far have ended (a commit, a restore, an ended renderer):
  // the bridge drops what was theirs, the scripts held for them go, and
  // answers no longer wait for their scripts.
  void end_documents();
  // The navigations under way have all ended without another document:
  // what was held goes to the document that stays.
  void release_held();

  // webview2_guards.cpp: what pages ask beyond their own document: new
  // windows, permissions, outside handlers, downloads, files dropped on the
  // engine.
  void refuse_external_drops();
  Result<void> guard_pages();
  // Certificate errors, credential prompts and client-certificate requests:
  // refused, never shown to the user.
  Result<void> refuse_network_prompts();
  Result<void> refuse_downloads();

  // webview2_failure.cpp: what the host does when the runtime's processes
  // fail.
  Result<void> watch_processes();
  Result<void> watch_browser_exit();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // A renderer that ended or hangs: its page is loaded again, within bounds.
  void reload_failed_page(const char* why);
  // The page's process is gone or hung, or a navigation never ended: its
  // documents can answer nothing.
  void end_dead_documents() {
    navigations_.clear();
    end_documents();
    release_held();
  }
  // The dead browser's web view is made again once that browser has let its
  // data folder go, or after a bounded wait.
  void rebuild_when_free();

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
  // The page calls under way, and their answers' order after the scripts
  // handed to ExecuteScript. A request released unanswered is parked, as
  // completing a deferral with no response would send it on to the network.
  PageRequests<Pending> requests_;
};

}  // namespace skelvane::shell::win32
