// The two roads from a page to the host on Windows: requests of the bridge's
// protocol (and of the client's own origin), taken from the runtime's
// WebResourceRequested with its deferral and answered through the web view's
// PageRequests, and texts the bridge's sending half posts.
#include <shlwapi.h>

#include <climits>

#include "bridge/admission/admission.h"
#include "bridge/core/documents.h"
#include "platform/common/limits.h"
#include "platform/common/windows_text.h"
#include "platform/http/http_text.h"
#include "shell/core/bridge_link.h"
#include "shell/win32/host/internal.h"

namespace skelvane::shell::win32 {
namespace {

// The runtime hands the whole text over; it is read in place, and a text
// longer in UTF-8 than the bridge reads is never converted or copied again.
// A page's own text comes from the sending half after a line break, its
// document's text and a line break (the address is the runtime's): errors
// about it go to that document.
PostedMessage posted_text(const std::string& label, std::wstring_view source, std::wstring_view text) {
  PostedMessage m{label, narrow(source), {}};
  if (text.starts_with(L'\n')) {
    auto frame = read_posted_frame(text);
    if (frame && frame->document.size() <= bridge::kMaxDocumentText) {
      m.document = narrow(frame->document);
      text = frame->message;
    }
  }
  if (text.size() > size_t(INT_MAX)) {
    m.too_long = text.size();  // at least one byte a unit
    return m;
  }
  const size_t n = utf8_size(text);
  if (n > limits::kPageJsonBytes) {
    m.too_long = n;
    m.size_exact = true;
    return m;
  }
  m.text = narrow(text);
  return m;
}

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

// The runtime's own response object for `response`; null when it made none.
ComPtr<ICoreWebView2WebResourceResponse> runtime_response(ICoreWebView2Environment* environment,
                                                          const ProtocolResponse& response) {
  if (!environment) return nullptr;
  ComPtr<IStream> body;
  if (!response.body.empty()) {
    body.Attach(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    if (!body) return nullptr;
  }
  const std::wstring reason = widen(http::reason_phrase(response.status));
  ComPtr<ICoreWebView2WebResourceResponse> made;
  if (FAILED(environment->CreateWebResourceResponse(body.Get(), response.status, reason.c_str(),
                                                    header_lines(response).c_str(), &made))) {
    return nullptr;
  }
  return made;
}

}  // namespace

UINT respond_message() {
  static const UINT message = RegisterWindowMessageW(L"SkelvaneWebViewRespond");
  return message;
}

PageRequestHost<SdkWebView::Pending> SdkWebView::request_host() {
  PageRequestHost<Pending> h;
  h.answer = [this](Pending& pending, const ProtocolResponse& response) { complete(pending, response); };
  h.post = [mailbox = mailbox_](std::function<void()> task) { mailbox->post(std::move(task)); };
  h.after_wait = [this](std::function<void()> task) {
    answer_waits_.push_back({GetTickCount64() + kAnswerWaitMs, std::move(task)});
    if (answer_waits_.size() == 1 && host_window_) SetTimer(host_window_, kAnswerWaitTimer, kAnswerWaitMs, nullptr);
  };
  return h;
}

Result<void> SdkWebView::add_page_calls(const WebViewSettings&) {
  auto requests = listen(webview_.Get(), &ICoreWebView2::add_WebResourceRequested,
                         IID_ICoreWebView2WebResourceRequestedEventHandler, request_token_,
                         [this](ICoreWebView2WebResourceRequestedEventArgs* args) { on_request(args); });
  if (!requests.ok()) return requests;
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
  HRESULT hr = S_OK;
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

  return listen(
      webview_.Get(), &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
      message_token_, [this](ICoreWebView2WebMessageReceivedEventArgs* args) {
        // The source is the runtime's word for the posting document;
        // a message that is not a text is not a page call.
        CoString source, text;
        if (!args || FAILED(args->get_Source(source.put())) || FAILED(args->TryGetWebMessageAsString(text.put()))) {
          return;
        }
        if (posted_message_) posted_message_(posted_text(label_, source.view(), text.view()));
      });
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
  if (!args) return false;
  auto reply = runtime_response(environment_.Get(), response);
  return reply && SUCCEEDED(args->put_Response(reply.Get()));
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

void SdkWebView::make_spare_response() {
  if (auto made = runtime_response(environment_.Get(), dropped_call_response())) spare_response_ = made;
}

bool SdkWebView::respond_with_spare(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!spare_response_ || FAILED(args->put_Response(spare_response_.Get()))) return false;
  spare_response_.Reset();
  make_spare_response();
  return true;
}

void SdkWebView::run_tasks() {
  for (auto& task : mailbox_->take()) task();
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

}  // namespace skelvane::shell::win32
