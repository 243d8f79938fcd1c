// What the host does when the runtime's processes fail. A renderer that
// ended or hangs has its page loaded again, within a bound of reloads; past
// it the web view gives up. A browser process that ended takes the web view
// with it: a new one is made from the message loop once the dead browser has
// let the data folder go, or after a bounded wait.
#include <string>

#include "shell/win32/host/internal.h"

namespace skelvane::shell::win32 {
namespace {

// The longest a dead browser is waited for to let its data folder go.
constexpr uint64_t kBrowserExitWaitMs = 10000;

}  // namespace

UINT lost_message() {
  static const UINT message = RegisterWindowMessageW(L"SkelvaneWebViewLost");
  return message;
}

Result<void> SdkWebView::watch_processes() {
  return listen(webview_.Get(), &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
                failed_token_, [this](ICoreWebView2ProcessFailedEventArgs* args) {
                  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                  if (args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(kind);
                });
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

Result<void> SdkWebView::watch_browser_exit() {
  if (FAILED(query(environment_.Get(), IID_ICoreWebView2Environment5, environment5_)) || !environment5_) {
    environment5_.Reset();  // an older runtime: the bounded wait alone
    return {};
  }
  return listen(environment5_.Get(), &ICoreWebView2Environment5::add_BrowserProcessExited,
                IID_ICoreWebView2BrowserProcessExitedEventHandler, exited_token_,
                [this](ICoreWebView2BrowserProcessExitedEventArgs* args) {
                  browser_exited_ = true;
                  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
                  if (args && SUCCEEDED(args->get_BrowserProcessExitKind(&kind)) &&
                      kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED && !browser_failed_) {
                    browser_failed_ = true;
                    end_dead_documents();
                  }
                  rebuild_when_free();
                });
}

}  // namespace skelvane::shell::win32
