// A test-only web view runtime: a WebView2Loader.dll with the loader's two
// published functions and the environment, controller, settings and web view
// that the host uses. It shows nothing. What the host asks of it goes, one
// JSON object a line, to events.jsonl in the folder named by
// SKELVANE_STANDIN_DIR; orders from the test (a request to the page-call
// protocol, a posted message) are read from orders.jsonl in that folder and
// carried out on the thread that made the environment, as the runtime raises
// its events there. Completions arrive later through that thread's messages,
// as the runtime's do.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/host/com.h"
#include "standin_stubs.h"

namespace skelvane::standin {
namespace {

using nlohmann::json;
using shell::win32::co_copy;
using shell::win32::ComObject;
using shell::win32::ComPtr;
using shell::win32::query;

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string folder() {
  char value[MAX_PATH] = "";
  DWORD n = GetEnvironmentVariableA("SKELVANE_STANDIN_DIR", value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(value, n) : std::string(".");
}

// Every process that loads the stand-in (a second launch as well) logs to
// the one file: each line is one write at the file's end, made while holding
// a mutex all of them share, so lines never interleave or overwrite.
void log(json event) {
  event["pid"] = GetCurrentProcessId();
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  static HANDLE shared = CreateMutexW(nullptr, FALSE, L"SkelvaneStandInLog");
  if (shared) WaitForSingleObject(shared, INFINITE);
  HANDLE file = CreateFileA((folder() + "\\events.jsonl").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  if (shared) ReleaseMutex(shared);
}

json colour(const COREWEBVIEW2_COLOR& c) { return json::array({c.A, c.R, c.G, c.B}); }

// Work run later on the environment's thread, as the runtime runs its
// completions: posted to a message-only window there.
class Later {
 public:
  static Later& instance() {
    static Later later;
    return later;
  }
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    PostMessageW(window_, WM_APP, 0, 0);
  }
  void start(std::function<void()> on_timer) {
    if (window_) return;
    on_timer_ = std::move(on_timer);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkelvaneStandInRuntime";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    SetTimer(window_, 1, 20, nullptr);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Later& self = instance();
    if (msg == WM_APP) {
      std::vector<std::function<void()>> ready;
      {
        std::lock_guard lock(self.mutex_);
        ready.swap(self.queue_);
      }
      for (auto& work : ready) work();
      return 0;
    }
    if (msg == WM_TIMER && self.on_timer_) {
      self.on_timer_();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  std::function<void()> on_timer_;
};

// An out-parameter filled as the runtime fills it: a null one is refused, and
// an object goes out with a reference of its own.
template <typename T, typename V>
HRESULT give(T* out, V value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}
template <typename T, typename U>
HRESULT give_object(T** out, U* object) {
  if (!out) return E_POINTER;
  *out = object;
  if (object) object->AddRef();
  return S_OK;
}

// What a completion hands its handler: texts and objects are kept alive by
// the posted work and passed as the runtime passes them.
inline const wchar_t* passed(const std::wstring& text) { return text.c_str(); }
template <typename T>
T* passed(const ComPtr<T>& object) {
  return object.Get();
}
inline HRESULT passed(HRESULT value) { return value; }

// Completes a call later, on the environment's thread, as the runtime does.
template <typename Handler, typename... Values>
void complete_later(Handler* handler, Values... values) {
  ComPtr<Handler> keep(handler);
  Later::instance().post([keep, values...] {
    if (keep) keep->Invoke(passed(values)...);
  });
}

// One event's handlers under the tokens handed out for them. Raising walks a
// copy, so a handler may remove itself.
template <typename Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++last_token_;
    handlers_[token->value] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  bool empty() const { return handlers_.empty(); }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    auto handlers = handlers_;
    for (auto& [token, handler] : handlers) handler->Invoke(sender, args);
  }

 private:
  int64_t last_token_ = 0;
  std::map<int64_t, ComPtr<Handler>> handlers_;
};

class Settings final : public ComObject<Stub_ICoreWebView2Settings9> {
 public:
  explicit Settings(int view) : ComObject(kIids_ICoreWebView2Settings9), view_(view) {}

#define STANDIN_FLAG(name)                                      \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {   \
    flags_[#name] = value;                                      \
    log({{"event", "setting"}, {"view", view_}, {"name", #name}, {"value", value != FALSE}}); \
    return S_OK;                                                \
  }                                                             \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {  \
    if (!value) return E_POINTER;                               \
    auto it = flags_.find(#name);                               \
    *value = it == flags_.end() ? TRUE : it->second;            \
    return S_OK;                                                \
  }
  STANDIN_FLAG(IsScriptEnabled)
  STANDIN_FLAG(IsWebMessageEnabled)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
  STANDIN_FLAG(IsStatusBarEnabled)
  STANDIN_FLAG(AreDevToolsEnabled)
  STANDIN_FLAG(AreDefaultContextMenusEnabled)
  STANDIN_FLAG(AreHostObjectsAllowed)
  STANDIN_FLAG(IsZoomControlEnabled)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled)
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
  STANDIN_FLAG(IsPasswordAutosaveEnabled)
  STANDIN_FLAG(IsGeneralAutofillEnabled)
  STANDIN_FLAG(IsPinchZoomEnabled)
  STANDIN_FLAG(IsSwipeNavigationEnabled)
  STANDIN_FLAG(IsReputationCheckingRequired)
  STANDIN_FLAG(IsNonClientRegionSupportEnabled)
#undef STANDIN_FLAG

  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    user_agent_ = value ? value : L"";
    log({{"event", "setting"}, {"view", view_}, {"name", "UserAgent"}, {"value", utf8(value)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override { return co_copy(user_agent_, value); }

 private:
  int view_;
  std::map<std::string, BOOL> flags_;
  std::wstring user_agent_ = L"StandInRuntime/1.0";
};

class Deferral final : public ComObject<Stub_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : ComObject(kIids_ICoreWebView2Deferral), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (done_) {
      auto done = std::move(done_);
      done_ = nullptr;
      done();
    }
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

class Response final : public ComObject<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : ComObject(kIids_ICoreWebView2WebResourceResponse), content_(content), status_(status),
        reason_(reason ? reason : L""), headers_(headers ? headers : L"") {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    return give_object(value, content_.Get());
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    return give(value, status_);
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override { return co_copy(reason_, value); }

  json describe() {
    std::string body;
    if (content_) {
      LARGE_INTEGER zero{};
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG n = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &n)) && n > 0) body.append(buffer, n);
    }
    return {{"status", status_}, {"reason", utf8(reason_.c_str())}, {"headers", utf8(headers_.c_str())}, {"body", body}};
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

class HeaderIterator final : public ComObject<Stub_ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(Headers headers)
      : ComObject(kIids_ICoreWebView2HttpHeadersCollectionIterator), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= headers_.size()) return E_INVALIDARG;
    if (HRESULT hr = co_copy(headers_[at_].first, name); FAILED(hr)) return hr;
    return co_copy(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    return give(has, BOOL(at_ < headers_.size()));
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    if (!has) return E_POINTER;
    if (at_ < headers_.size()) ++at_;
    *has = at_ < headers_.size();
    return S_OK;
  }

 private:
  Headers headers_;
  size_t at_ = 0;
};

class RequestHeaders final : public ComObject<Stub_ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(Headers headers) : ComObject(kIids_ICoreWebView2HttpRequestHeaders), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override {
    if (!it) return E_POINTER;
    *it = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  Headers headers_;
};

class Request final : public ComObject<Stub_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method, Headers headers, const std::string& body)
      : ComObject(kIids_ICoreWebView2WebResourceRequest), uri_(std::move(uri)), method_(std::move(method)),
        headers_(std::move(headers)) {
    if (!body.empty()) body_.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_copy(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override { return co_copy(method_, value); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    return give_object(value, body_.Get());
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) override {
    if (!value) return E_POINTER;
    *value = new RequestHeaders(headers_);
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
  Headers headers_;
  ComPtr<IStream> body_;
};

class RequestArgs final : public ComObject<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(ComPtr<ICoreWebView2WebResourceRequest> request, std::function<void(json)> done)
      : ComObject(kIids_ICoreWebView2WebResourceRequestedEventArgs), request_(std::move(request)), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    return give_object(value, request_.Get());
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response_ = static_cast<Response*>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    if (!value) return E_POINTER;
    deferred_ = true;
    ComPtr<RequestArgs> self(this);
    *value = new Deferral([self] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    return give(value, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
  }
  bool deferred() const { return deferred_; }
  void finish() {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(response_ ? response_->describe() : json{{"status", nullptr}});
  }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<Response> response_;
  std::function<void(json)> done_;
  bool deferred_ = false;
};

class MessageArgs final : public ComObject<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::optional<std::wstring> text, std::wstring as_json)
      : ComObject(kIids_ICoreWebView2WebMessageReceivedEventArgs), source_(std::move(source)), text_(std::move(text)),
        json_(std::move(as_json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_copy(source_, value); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return co_copy(json_, value); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!text_) return E_INVALIDARG;
    return co_copy(*text_, value);
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
  std::wstring json_;
};

class WebView final : public ComObject<Stub_ICoreWebView2_22> {
 public:
  WebView(int view, HWND parent) : ComObject(kIids_ICoreWebView2_22), view_(view), parent_(parent) {
    settings_.Attach(new Settings(view));
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    return give_object(value, settings_.Get());
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_copy(source_, value); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    source_ = uri ? uri : L"";
    log({{"event", "navigate"}, {"view", view_}, {"url", utf8(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    log({{"event", "script"}, {"view", view_}, {"source", utf8(script)}});
    complete_later(handler, S_OK, std::to_wstring(++scripts_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    log({{"event", "execute"}, {"view", view_}, {"script", utf8(script)}});
    complete_later(handler, S_OK, std::wstring(L"null"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return requested_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return add_filter(uri, context, nullptr);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return add_filter(uri, context, kinds);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return received_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return received_.remove(token);
  }

  // The test's orders.
  void request(const json& order) {
    const std::wstring uri = wide(order.value("uri", ""));
    bool matched = false;
    for (const auto& f : filters_) {
      std::wstring prefix = f.ends_with(L"*") ? f.substr(0, f.size() - 1) : f;
      matched = matched || uri.rfind(prefix, 0) == 0;
    }
    const json tag = order.value("tag", json());
    if (!matched || requested_.empty()) {
      log({{"event", "response"}, {"view", view_}, {"tag", tag}, {"filtered", false}});
      return;
    }
    Headers headers;
    for (const auto& h : order.value("headers", json::array())) headers.emplace_back(wide(h[0].get<std::string>()), wide(h[1].get<std::string>()));
    ComPtr<ICoreWebView2WebResourceRequest> req;
    req.Attach(new Request(uri, wide(order.value("method", "POST")), headers, order.value("body", "")));
    const int view = view_;
    ComPtr<RequestArgs> args;
    args.Attach(new RequestArgs(req, [view, tag](json response) {
      response["event"] = "response";
      response["view"] = view;
      response["tag"] = tag;
      response["filtered"] = true;
      log(std::move(response));
    }));
    requested_.raise(this, args.Get());
    if (!args->deferred()) args->finish();
  }
  // The top-level window around the web view as this process sees it: its
  // title and the sizes of its big and small icons (null without one).
  void window() const {
    HWND root = GetAncestor(parent_, GA_ROOT);
    wchar_t title[256] = L"";
    GetWindowTextW(root, title, 256);
    auto size_of = [root](WPARAM which) {
      ICONINFO info{};
      auto icon = reinterpret_cast<HICON>(SendMessageW(root, WM_GETICON, which, 0));
      if (!icon || !GetIconInfo(icon, &info)) return json();
      BITMAP bitmap{};
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      return json::array({bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2});
    };
    log({{"event", "window"}, {"view", view_}, {"title", utf8(title)}, {"big_icon", size_of(ICON_BIG)},
         {"small_icon", size_of(ICON_SMALL)}});
  }
  void message(const json& order) {
    std::optional<std::wstring> text;
    if (order.contains("text")) text = wide(order["text"].get<std::string>());
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(wide(order.value("source", "")), text, wide(order.value("json", "null"))));
    received_.raise(this, args.Get());
  }

 private:
  // Without source kinds (an older runtime's call) the log says null.
  HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, json kinds) {
    filters_.push_back(uri ? uri : L"");
    log({{"event", "filter"}, {"view", view_}, {"uri", utf8(uri)}, {"context", context}, {"kinds", kinds}});
    return S_OK;
  }

  int view_;
  HWND parent_;
  ComPtr<Settings> settings_;
  std::wstring source_ = L"about:blank";
  int scripts_ = 0;
  Event<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> received_;
  std::vector<std::wstring> filters_;
};

std::vector<ComPtr<WebView>>& views() {
  static std::vector<ComPtr<WebView>> all;
  return all;
}

class Controller final : public ComObject<Stub_ICoreWebView2Controller2> {
 public:
  Controller(int view, HWND parent) : ComObject(kIids_ICoreWebView2Controller2), view_(view), parent_(parent) {
    webview_.Attach(new WebView(view, parent));
    views().push_back(webview_);
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    if (HRESULT hr = give_object(value, webview_.Get()); FAILED(hr)) return hr;
    return webview_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    log({{"event", "visible"}, {"view", view_}, {"value", value != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    return give(bounds, bounds_);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log({{"event", "focus"}, {"view", view_}, {"reason", reason}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    return give(value, parent_);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    log({{"event", "close"}, {"view", view_}});
    webview_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    log({{"event", "background"}, {"view", view_}, {"argb", colour(value)}});
    return S_OK;
  }

 private:
  int view_;
  HWND parent_;
  RECT bounds_{};
  ComPtr<WebView> webview_;
};

class ControllerOptions final : public ComObject<Stub_ICoreWebView2ControllerOptions3> {
 public:
  ControllerOptions() : ComObject(kIids_ICoreWebView2ControllerOptions3) {}
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    private_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    return give(value, BOOL(private_));
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    background_ = colour(value);
    return S_OK;
  }
  json describe() const { return {{"private", private_}, {"background", background_}}; }

 private:
  bool private_ = false;
  json background_;
};

class Environment final : public ComObject<Stub_ICoreWebView2Environment10> {
 public:
  Environment() : ComObject(kIids_ICoreWebView2Environment10) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return make_controller(parent, json(), handler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    if (!options) return E_POINTER;
    *options = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return make_controller(parent, options ? static_cast<ControllerOptions*>(options)->describe() : json(), handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(content, status, reason, headers);
    return S_OK;
  }

 private:
  HRESULT make_controller(HWND parent, json options, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    const int view = static_cast<int>(views().size());
    wchar_t title[256] = L"";
    GetWindowTextW(GetAncestor(parent, GA_ROOT), title, 256);
    log({{"event", "controller"}, {"view", view}, {"options", options}, {"window", utf8(title)},
         {"parent_child", GetParent(parent) != nullptr}});
    ComPtr<Controller> controller;
    controller.Attach(new Controller(view, parent));
    complete_later(handler, S_OK, ComPtr<ICoreWebView2Controller>(controller.Get()));
    return S_OK;
  }
};

// Orders written after this process made its environment are its own.
std::streamoff orders_read = -1;

void read_orders() {
  std::ifstream in(folder() + "\\orders.jsonl", std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (orders_read < 0 || size <= orders_read) return;
  in.seekg(orders_read);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    orders_read = in.tellg();
    json order = json::parse(line, nullptr, false);
    if (order.is_discarded()) continue;
    const size_t view = order.value("view", 0);
    if (view >= views().size() || !views()[view]) continue;
    const std::string kind = order.value("order", "");
    if (kind == "request") views()[view]->request(order);
    if (kind == "message") views()[view]->message(order);
    if (kind == "window") views()[view]->window();
  }
}

std::streamoff orders_size() {
  std::ifstream in(folder() + "\\orders.jsonl", std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

json option_values(ICoreWebView2EnvironmentOptions* options) {
  json out;
  if (!options) return out;
  auto text = [](auto getter) {
    LPWSTR value = nullptr;
    std::string out = SUCCEEDED(getter(&value)) ? utf8(value) : "<failed>";
    CoTaskMemFree(value);
    return out;
  };
  auto flag = [](auto getter) {
    BOOL value = FALSE;
    return SUCCEEDED(getter(&value)) ? json(value != FALSE) : json("<failed>");
  };
  out["AdditionalBrowserArguments"] = text([&](LPWSTR* v) { return options->get_AdditionalBrowserArguments(v); });
  out["Language"] = text([&](LPWSTR* v) { return options->get_Language(v); });
  out["TargetCompatibleBrowserVersion"] = text([&](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); });
  out["AllowSingleSignOnUsingOSPrimaryAccount"] =
      flag([&](BOOL* v) { return options->get_AllowSingleSignOnUsingOSPrimaryAccount(v); });
  ComPtr<ICoreWebView2EnvironmentOptions2> o2;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions2, o2)))
    out["ExclusiveUserDataFolderAccess"] = flag([&](BOOL* v) { return o2->get_ExclusiveUserDataFolderAccess(v); });
  ComPtr<ICoreWebView2EnvironmentOptions3> o3;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions3, o3)))
    out["IsCustomCrashReportingEnabled"] = flag([&](BOOL* v) { return o3->get_IsCustomCrashReportingEnabled(v); });
  ComPtr<ICoreWebView2EnvironmentOptions4> o4;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions4, o4))) {
    UINT32 count = 99;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    out["CustomSchemeRegistrations"] = SUCCEEDED(o4->GetCustomSchemeRegistrations(&count, &schemes)) ? json(count) : json("<failed>");
  }
  ComPtr<ICoreWebView2EnvironmentOptions5> o5;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions5, o5)))
    out["EnableTrackingPrevention"] = flag([&](BOOL* v) { return o5->get_EnableTrackingPrevention(v); });
  ComPtr<ICoreWebView2EnvironmentOptions6> o6;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions6, o6)))
    out["AreBrowserExtensionsEnabled"] = flag([&](BOOL* v) { return o6->get_AreBrowserExtensionsEnabled(v); });
  ComPtr<ICoreWebView2EnvironmentOptions7> o7;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions7, o7))) {
    COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
    COREWEBVIEW2_RELEASE_CHANNELS channels{};
    if (SUCCEEDED(o7->get_ChannelSearchKind(&kind))) out["ChannelSearchKind"] = kind;
    if (SUCCEEDED(o7->get_ReleaseChannels(&channels))) out["ReleaseChannels"] = channels;
  }
  ComPtr<ICoreWebView2EnvironmentOptions8> o8;
  if (SUCCEEDED(query(options, IID_ICoreWebView2EnvironmentOptions8, o8))) {
    COREWEBVIEW2_SCROLLBAR_STYLE style{};
    if (SUCCEEDED(o8->get_ScrollBarStyle(&style))) out["ScrollBarStyle"] = style;
  }
  return out;
}

}  // namespace
}  // namespace skelvane::standin

using namespace skelvane::standin;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder,
                                                                                                   LPWSTR* version) {
  log({{"event", "version"}, {"browser_folder", folder ? json(utf8(folder)) : json()}});
  return skelvane::shell::win32::co_copy(L"145.0.3800.47 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (orders_read < 0) orders_read = orders_size();
  Later::instance().start(read_orders);
  // The process as started: its executable and its arguments after the program.
  wchar_t module[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  json arguments = json::array();
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(utf8(argv[i]));
    LocalFree(argv);
  }
  log({{"event", "environment"},
       {"module", utf8(module)},
       {"arguments", arguments},
       {"browser_folder", browser_folder ? json(utf8(browser_folder)) : json()},
       {"data_folder", utf8(data_folder)},
       {"data_folder_exists", data_folder && GetFileAttributesW(data_folder) != INVALID_FILE_ATTRIBUTES},
       {"options", option_values(options)}});
  ComPtr<Environment> environment;
  environment.Attach(new Environment());
  complete_later(handler, S_OK, ComPtr<ICoreWebView2Environment>(environment.Get()));
  return S_OK;
}
