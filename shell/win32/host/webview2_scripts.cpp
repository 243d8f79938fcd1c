// Scripts the application has a page run, and the main frame's navigations
// they wait out: held from a navigation's start until the runtime has said
// which document stays, dropped where it commits or restores one.
#include "platform/common/windows_text.h"
#include "shell/win32/host/internal.h"

namespace skelvane::shell::win32 {
namespace {

// The longest a main-frame navigation holds deliveries back, and the most it
// holds: past either, its earlier documents end as at a commit.
constexpr UINT kHoldMs = 60000;
constexpr size_t kMostHeldBytes = 64u << 20;

}  // namespace

Result<void> SdkWebView::evaluate_script(const std::string& script) {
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

Result<void> SdkWebView::execute(const std::wstring& script, uint64_t number) {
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
  auto starting =
      listen(webview_.Get(), &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
             starting_token_, [this](ICoreWebView2NavigationStartingEventArgs* args) {
               UINT64 id = 0;
               if (!args || FAILED(args->get_NavigationId(&id))) return;
               navigations_.try_emplace(id);
               if (host_window_) SetTimer(host_window_, kHoldTimer, kHoldMs, nullptr);
             });
  if (!starting.ok()) return starting;

  auto source = listen(webview_.Get(), &ICoreWebView2::add_SourceChanged, IID_ICoreWebView2SourceChangedEventHandler,
                       source_token_, [this](ICoreWebView2SourceChangedEventArgs* args) {
                         BOOL new_document = TRUE;  // unsure: a new one
                         if (args) args->get_IsNewDocument(&new_document);
                         for (auto& [id, navigation] : navigations_) {
                           if (new_document) {
                             navigation.new_document = true;
                           } else {
                             navigation.same_document = true;
                           }
                         }
                       });
  if (!source.ok()) return source;

  // A new document is committed: nothing more goes to the earlier ones.
  auto loading = listen(webview_.Get(), &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
                        loading_token_, [this](ICoreWebView2ContentLoadingEventArgs* args) {
                          UINT64 id = 0;
                          if (args && SUCCEEDED(args->get_NavigationId(&id))) navigations_.erase(id);
                          CoString uri;
                          if (webview_ && SUCCEEDED(webview_->get_Source(uri.put())) && !uri.view().empty())
                            page_ = narrow(uri.view());
                          end_documents();
                          if (navigations_.empty()) release_held();
                        });
  if (!loading.ok()) return loading;

  return listen(webview_.Get(), &ICoreWebView2::add_NavigationCompleted,
                IID_ICoreWebView2NavigationCompletedEventHandler, completed_token_,
                [this](ICoreWebView2NavigationCompletedEventArgs* args) { navigation_completed(args); });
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

}  // namespace skelvane::shell::win32
