// A test-only web view runtime: a WebView2Loader.dll with the loader's two
// published functions and the environment, controller, settings and web view
// that the host uses. It shows nothing. What the host asks of it goes, one
// JSON object a line, to events.jsonl in the folder named by
// SKELVANE_STANDIN_DIR; orders from the test (a request to the page-call
// protocol, a posted message) are read from orders.jsonl in that folder and
// carried out on the thread that made the environment, as the runtime raises
// its events there. Completions arrive later through that thread's messages,
// as the runtime's do, and calls from any other thread are refused as the
// runtime refuses them. A test that loads the stand-in into its own process
// steers it through the exported StandIn* functions at the end: answers made
// later by a number of message-loop turns, a hook called while a creation or
// a script registration is outstanding (where a test closes the window),
// failing responses, deferrals and scripts, and the log of what it was asked.
//
// It is as unkind as the runtime: nothing is delivered while one of its
// handlers runs (a wait inside a handler hangs there), every method refuses
// another thread, a closed controller's web view fails its calls and raises
// nothing more, creations fail with the code a test picks or never
// complete, and a page's popups, prompts, outside schemes, certificate
// errors, credential and client-certificate requests, dropped files and
// process failures are raised as the runtime raises them, with the runtime's
// own outcome when a handler leaves them alone (a popup window, a prompt kept
// in the profile, an outside handler started, an interstitial page, a
// dialog, a page navigated to the file). A hang is reported again every few
// seconds until it ends; a browser that exits raises ProcessFailed and
// BrowserProcessExited in the order the test picks and holds its data
// folder until the latter. Response bodies are read on another thread.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// The folder of the log and the orders; none (no files) when unset.
std::string folder() {
  char value[MAX_PATH] = "";
  DWORD n = GetEnvironmentVariableA("SKELVANE_STANDIN_DIR", value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(value, n) : std::string();
}

// A filter of AddWebResourceRequestedFilter against a whole address: `*` is
// any run of characters, `?` one character, a backslash makes the next one
// literal.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == L'*') {
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == L'?') return wildcard_match(pattern.substr(1), text.substr(1));
  if (pattern[0] == L'\\' && pattern.size() > 1) pattern.remove_prefix(1);
  return pattern[0] == text[0] && wildcard_match(pattern.substr(1), text.substr(1));
}

// What a test has asked of the stand-in's behaviour.
struct Behaviour {
  int late_turns = 0;            // message-loop turns before a completion is delivered
  int failing_environments = 0;  // environment creations still to fail with `creation_error`
  int failing_controllers = 0;   // controller creations still to fail with `creation_error`
  HRESULT creation_error = E_FAIL;
  std::string close_when;            // the client's windows get WM_CLOSE when this is outstanding
  int failing_responses = 0;         // CreateWebResourceResponse calls still to fail
  int failing_deferrals = 0;         // GetDeferral calls still to fail
  int refused_scripts = 0;           // ExecuteScript calls still to be refused at once
  int failing_scripts = 0;           // ExecuteScript calls still to complete with an error, not run
  int lost_scripts = 0;              // ExecuteScript calls still to run whose completion never comes
  bool focus_child = true;           // MoveFocus takes the focus into a window of the runtime's own
  bool before_source_kinds = false;  // a runtime without ICoreWebView2_22 (filters see no other-origin frame)
  int silent_environments = 0;       // environment creations whose completion never comes
  int silent_controllers = 0;        // controller creations whose completion never comes
  int hang_every_ticks = 150;        // timer ticks (20 ms) between two reports of a hang going on
  bool exited_first = false;         // a browser's BrowserProcessExited before its web views' ProcessFailed
  int exit_turns = 6;                // message-loop turns between the two; negative: the latter never comes
  void (*hook)(const char* what, void* context) = nullptr;
  void* hook_context = nullptr;
};
Behaviour& behaviour() {
  static Behaviour b;
  return b;
}

// This process's log, for a test that loaded the stand-in itself.
std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& memory_log() {
  static std::vector<std::string> lines;
  return lines;
}

// Every process that loads the stand-in (a second launch as well) logs to
// the one file: each line is one write at the file's end, made while holding
// a mutex all of them share, so lines never interleave or overwrite.
void log(json event) {
  event["pid"] = GetCurrentProcessId();
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  {
    std::lock_guard lock(memory_mutex());
    memory_log().push_back(line.substr(0, line.size() - 1));
  }
  if (folder().empty()) return;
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

// Handlers of the runtime's own running now: while one runs, nothing else is
// delivered, even when it runs a message loop of its own.
int& handler_depth() {
  static int depth = 0;
  return depth;
}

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
  // What waited for a handler to return goes on.
  void resume() { PostMessageW(window_, WM_APP, 0, 0); }
  // After `turns` more trips through the thread's message loop.
  void post_late(int turns, std::function<void()> work) {
    if (turns <= 0) return post(std::move(work));
    post([this, turns, work = std::move(work)]() mutable { post_late(turns - 1, std::move(work)); });
  }
  // The runtime's objects belong to the thread that made the environment.
  bool on_ui_thread() const { return thread_ != 0 && GetCurrentThreadId() == thread_; }
  void start(std::function<void()> on_timer) {
    if (window_) return;
    thread_ = GetCurrentThreadId();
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
      // One at a time, what was queued before this turn: work behind a
      // handler that runs a loop of its own waits until it returns.
      size_t turn;
      {
        std::lock_guard lock(self.mutex_);
        turn = self.queue_.size();
      }
      for (; turn > 0; --turn) {
        if (handler_depth() > 0) return 0;
        std::function<void()> work;
        {
          std::lock_guard lock(self.mutex_);
          if (self.queue_.empty()) return 0;
          work = std::move(self.queue_.front());
          self.queue_.erase(self.queue_.begin());
        }
        work();
      }
      return 0;
    }
    if (msg == WM_TIMER && self.on_timer_) {
      if (handler_depth() > 0) return 0;
      self.on_timer_();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  std::function<void()> on_timer_;
};

// Host names the browser arguments' --host-resolver-rules map to
// ~NOTFOUND: a request to one of them that no handler took fails before it
// connects.
std::vector<std::string>& unresolved_hosts() {
  static std::vector<std::string> hosts;
  return hosts;
}
void read_host_rules(const std::string& arguments) {
  const std::string key = "--host-resolver-rules=\"";
  const size_t at = arguments.rfind(key);
  if (at == std::string::npos) return;
  const size_t end = arguments.find('"', at + key.size());
  std::string rules =
      arguments.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  unresolved_hosts().clear();
  for (size_t from = 0; from < rules.size();) {
    size_t comma = rules.find(',', from);
    if (comma == std::string::npos) comma = rules.size();
    std::string rule = rules.substr(from, comma - from);
    from = comma + 1;
    while (!rule.empty() && rule.front() == ' ') rule.erase(0, 1);
    if (rule.rfind("MAP ", 0) != 0 || !rule.ends_with(" ~NOTFOUND")) continue;
    unresolved_hosts().push_back(rule.substr(4, rule.size() - 4 - 10));
  }
}
// The host name of an address, in lower case, without user or port.
std::string host_of(const std::wstring& uri) {
  std::string text = utf8(uri.c_str());
  size_t start = text.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  std::string authority = text.substr(start, text.find_first_of("/?#", start) - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (size_t colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos)
    authority = authority.substr(0, colon);
  for (char& ch : authority) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return authority;
}

// A call from another thread is refused, as the runtime refuses it, and
// recorded.
bool wrong_thread(const char* method) {
  if (Later::instance().on_ui_thread()) return false;
  log({{"event", "wrong_thread"}, {"method", method}});
  return true;
}
#define STANDIN_UI_ONLY(method) \
  if (wrong_thread(method)) return RPC_E_WRONG_THREAD

// Runs a handler of the host's as the runtime does: nothing else is
// delivered until it returns.
template <typename Call>
void in_handler(Call call) {
  ++handler_depth();
  call();
  if (--handler_depth() == 0) Later::instance().resume();
}

// What a web view closed or whose browser process has gone answers.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

void close_client_windows();

// Tells the test's hook, from the message loop, what is outstanding now.
void outstanding(const std::string& what) {
  if (behaviour().close_when == what) {
    behaviour().close_when.clear();
    close_client_windows();
  }
  if (behaviour().hook) behaviour().hook(what.c_str(), behaviour().hook_context);
}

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

// Completes a call later, on the environment's thread, as the runtime does:
// the test's hook hears of it first (`what`), then the answer comes after the
// configured number of loop turns; `before` runs just before the handler.
template <typename Handler, typename... Values>
void complete_later(const std::string& what, std::function<void()> before, Handler* handler, Values... values) {
  ComPtr<Handler> keep(handler);
  Later::instance().post([what, before, keep, values...] {
    outstanding(what);
    Later::instance().post_late(behaviour().late_turns, [before, keep, values...] {
      if (before) before();
      if (keep) in_handler([&] { keep->Invoke(passed(values)...); });
    });
  });
}

// One event's handlers under the tokens handed out for them. Raising walks a
// copy, so a handler may remove itself.
template <typename Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    STANDIN_UI_ONLY("add_event");
    if (!handler || !token) return E_POINTER;
    token->value = ++last_token_;
    handlers_[token->value] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    STANDIN_UI_ONLY("remove_event");
    handlers_.erase(token.value);
    return S_OK;
  }
  bool empty() const { return handlers_.empty(); }
  // A closed web view lets its handlers go.
  void clear() { handlers_.clear(); }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    auto handlers = handlers_;
    for (auto& [token, handler] : handlers) in_handler([&] { handler->Invoke(sender, args); });
  }

 private:
  int64_t last_token_ = 0;
  std::map<int64_t, ComPtr<Handler>> handlers_;
};

class Settings final : public ComObject<Stub_ICoreWebView2Settings9> {
 public:
  explicit Settings(int view) : ComObject(kIids_ICoreWebView2Settings9), view_(view) {}

#define STANDIN_FLAG(name)                                                                    \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                                 \
    STANDIN_UI_ONLY("put_" #name);                                                            \
    flags_[#name] = value;                                                                    \
    log({{"event", "setting"}, {"view", view_}, {"name", #name}, {"value", value != FALSE}}); \
    return S_OK;                                                                              \
  }                                                                                           \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                                \
    STANDIN_UI_ONLY("get_" #name);                                                            \
    if (!value) return E_POINTER;                                                             \
    auto it = flags_.find(#name);                                                             \
    *value = it == flags_.end() ? TRUE : it->second;                                          \
    return S_OK;                                                                              \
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
    STANDIN_UI_ONLY("put_UserAgent");
    user_agent_ = value ? value : L"";
    log({{"event", "setting"}, {"view", view_}, {"name", "UserAgent"}, {"value", utf8(value)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    STANDIN_UI_ONLY("get_UserAgent");
    return co_copy(user_agent_, value);
  }

 private:
  int view_;
  std::map<std::string, BOOL> flags_;
  std::wstring user_agent_ = L"StandInRuntime/1.0";
};

// Completed once; one released uncompleted is recorded.
class Deferral final : public ComObject<Stub_ICoreWebView2Deferral> {
 public:
  Deferral(std::function<void()> done, std::function<void()> dropped)
      : ComObject(kIids_ICoreWebView2Deferral), done_(std::move(done)), dropped_(std::move(dropped)) {}
  ~Deferral() override {
    if (done_ && dropped_) dropped_();
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    STANDIN_UI_ONLY("Complete");
    if (done_) {
      auto done = std::move(done_);
      done_ = nullptr;
      done();
    }
    return S_OK;
  }

 private:
  std::function<void()> done_;
  std::function<void()> dropped_;
};

class Response final : public ComObject<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : ComObject(kIids_ICoreWebView2WebResourceResponse),
        content_(content),
        status_(status),
        reason_(reason ? reason : L""),
        headers_(headers ? headers : L"") {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override { return give_object(value, content_.Get()); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override { return give(value, status_); }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override { return co_copy(reason_, value); }

  // The runtime reads the body in its own process, off the host's thread.
  json describe() {
    std::string body;
    if (content_) {
      std::thread reader([this, &body] {
        LARGE_INTEGER zero{};
        content_->Seek(zero, STREAM_SEEK_SET, nullptr);
        char buffer[4096];
        ULONG n = 0;
        while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &n)) && n > 0) body.append(buffer, n);
      });
      reader.join();
    }
    return {
        {"status", status_}, {"reason", utf8(reason_.c_str())}, {"headers", utf8(headers_.c_str())}, {"body", body}};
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
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override { return give(has, BOOL(at_ < headers_.size())); }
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
  explicit RequestHeaders(Headers headers)
      : ComObject(kIids_ICoreWebView2HttpRequestHeaders), headers_(std::move(headers)) {}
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
      : ComObject(kIids_ICoreWebView2WebResourceRequest),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(std::move(headers)) {
    if (!body.empty())
      body_.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    STANDIN_UI_ONLY("get_Uri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override {
    STANDIN_UI_ONLY("get_Method");
    return co_copy(method_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    STANDIN_UI_ONLY("get_Content");
    return give_object(value, body_.Get());
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) override {
    STANDIN_UI_ONLY("get_Headers");
    if (!value) return E_POINTER;
    *value = new RequestHeaders(headers_);
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
  Headers headers_;
  ComPtr<IStream> body_;
};

// A request as the runtime raises it. Its end is logged as a "response":
// the response put on it, or status null when it went on without one (to the
// network, for the real runtime).
class RequestArgs final : public ComObject<Stub_ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  RequestArgs(
      ComPtr<ICoreWebView2WebResourceRequest> request, int view, json tag,
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT)
      : ComObject(kIids_ICoreWebView2WebResourceRequestedEventArgs2),
        request_(std::move(request)),
        view_(view),
        tag_(std::move(tag)),
        context_(context),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    STANDIN_UI_ONLY("get_Request");
    return give_object(value, request_.Get());
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    STANDIN_UI_ONLY("put_Response");
    response_ = static_cast<Response*>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    STANDIN_UI_ONLY("GetDeferral");
    if (!value) return E_POINTER;
    if (behaviour().failing_deferrals > 0) {
      --behaviour().failing_deferrals;
      return E_OUTOFMEMORY;
    }
    deferred_ = true;
    ComPtr<RequestArgs> self(this);
    const int view = view_;
    const json tag = tag_;
    *value = new Deferral([self] { self->finish(); },
                          [view, tag] {
                            log({{"event", "deferral_dropped"}, {"view", view}, {"tag", tag}});
                          });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    return give(value, context_);
  }
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) override {
    return give(value, kind_);
  }
  bool deferred() const { return deferred_; }
  void finish() {
    if (finished_) return;
    finished_ = true;
    json response = response_ ? response_->describe() : json{{"status", nullptr}};
    response["event"] = "response";
    response["view"] = view_;
    response["tag"] = tag_;
    response["filtered"] = true;
    response["unanswered"] = !response_;
    log(std::move(response));
  }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<Response> response_;
  int view_;
  json tag_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind_;
  bool deferred_ = false;
  bool finished_ = false;
};

class MessageArgs final : public ComObject<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::optional<std::wstring> text, std::wstring as_json)
      : ComObject(kIids_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        text_(std::move(text)),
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

class ContentLoadingArgs final : public ComObject<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 navigation)
      : ComObject(kIids_ICoreWebView2ContentLoadingEventArgs), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return give(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }

 private:
  UINT64 navigation_;
};

class SourceChangedArgs final : public ComObject<Stub_ICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document)
      : ComObject(kIids_ICoreWebView2SourceChangedEventArgs), new_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override { return give(value, BOOL(new_)); }

 private:
  bool new_;
};

// A download a page started. Its outcome is logged once the handlers have
// run, or when the deferral one of them took is completed: "cancelled", or
// saved (to the Downloads folder unless a handler named a path).
class DownloadArgs final : public ComObject<Stub_ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadArgs(int view, json tag)
      : ComObject(kIids_ICoreWebView2DownloadStartingEventArgs), view_(view), tag_(std::move(tag)) {}
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_ONLY("put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_UI_ONLY("put_Handled");
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return co_copy(path_, value); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    STANDIN_UI_ONLY("put_ResultFilePath");
    path_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    STANDIN_UI_ONLY("GetDeferral");
    if (!value) return E_POINTER;
    deferred_ = true;
    ComPtr<DownloadArgs> self(this);
    const int view = view_;
    const json tag = tag_;
    *value = new Deferral([self] { self->finish(); },
                          [view, tag] {
                            log({{"event", "deferral_dropped"}, {"view", view}, {"tag", tag}});
                          });
    return S_OK;
  }
  bool deferred() const { return deferred_; }
  void finish() {
    log({{"event", "download"},
         {"view", view_},
         {"tag", tag_},
         {"cancelled", cancel_ != FALSE},
         {"handled", handled_ != FALSE},
         {"path", utf8(path_.c_str())}});
  }

 private:
  int view_;
  json tag_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
  std::wstring path_ = L"C:\\users\\Downloads\\download.bin";
  bool deferred_ = false;
};

// Hands out a deferral whose completion ends `self`'s event; one released
// uncompleted is recorded.
template <typename Args>
HRESULT defer(Args* self, int view, const json& tag, ICoreWebView2Deferral** value) {
  STANDIN_UI_ONLY("GetDeferral");
  if (!value) return E_POINTER;
  self->deferred = true;
  ComPtr<Args> keep(self);
  *value = new Deferral([keep] { keep->finish(); },
                        [view, tag] {
                          log({{"event", "deferral_dropped"}, {"view", view}, {"tag", tag}});
                        });
  return S_OK;
}

class FrameInfo final : public ComObject<Stub_ICoreWebView2FrameInfo> {
 public:
  FrameInfo(std::wstring name, std::wstring source)
      : ComObject(kIids_ICoreWebView2FrameInfo), name_(std::move(name)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    STANDIN_UI_ONLY("FrameInfo.get_Name");
    return co_copy(name_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    STANDIN_UI_ONLY("FrameInfo.get_Source");
    return co_copy(source_, value);
  }

 private:
  std::wstring name_, source_;
};

// A page asks for a new window (window.open, a link or form aimed at a new
// one). Left unhandled, the runtime opens a popup window of its own, logged
// as "popup".
class NewWindowArgs final : public ComObject<Stub_ICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  NewWindowArgs(int view, json tag, std::wstring uri, ComPtr<FrameInfo> frame, bool user)
      : ComObject(kIids_ICoreWebView2NewWindowRequestedEventArgs3),
        view_(view),
        tag_(std::move(tag)),
        uri_(std::move(uri)),
        frame_(std::move(frame)),
        user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    STANDIN_UI_ONLY("NewWindow.get_Uri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    STANDIN_UI_ONLY("put_NewWindow");
    new_window_ = value != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_UI_ONLY("NewWindow.put_Handled");
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, BOOL(user_)); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    return defer(this, view_, tag_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return co_copy(std::wstring(), value); }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    STANDIN_UI_ONLY("get_OriginalSourceFrameInfo");
    return give_object(value, frame_.Get());
  }
  void finish() {
    log({{"event", "new_window"},
         {"view", view_},
         {"tag", tag_},
         {"handled", handled_ != FALSE},
         {"new_window", new_window_},
         {"popup", !handled_ && !new_window_}});
  }
  bool deferred = false;

 private:
  int view_;
  json tag_;
  std::wstring uri_;
  ComPtr<FrameInfo> frame_;
  bool user_;
  BOOL handled_ = FALSE;
  bool new_window_ = false;
};

// A page asks for a permission (camera, location, notifications...). Left
// at the default state, the runtime asks the user and keeps the answer in
// the profile.
class PermissionArgs final : public ComObject<Stub_ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(int view, json tag, std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : ComObject(kIids_ICoreWebView2PermissionRequestedEventArgs3),
        view_(view),
        tag_(std::move(tag)),
        uri_(std::move(uri)),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    STANDIN_UI_ONLY("Permission.get_Uri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    return give(value, kind_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override { return give(value, state_); }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    STANDIN_UI_ONLY("Permission.put_State");
    state_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    return defer(this, view_, tag_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_UI_ONLY("Permission.put_Handled");
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override { return give(value, saves_); }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    STANDIN_UI_ONLY("put_SavesInProfile");
    saves_ = value;
    return S_OK;
  }
  void finish() {
    const char* state = state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                        : state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                       : "default";
    log({{"event", "permission"},
         {"view", view_},
         {"tag", tag_},
         {"state", state},
         {"prompt", state_ == COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
         {"saved", saves_ != FALSE}});
  }
  bool deferred = false;

 private:
  int view_;
  json tag_;
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled_ = FALSE;
  BOOL saves_ = TRUE;
};

// A navigation to a scheme of an outside handler (mailto:, ms-settings:).
// Not cancelled, the runtime asks the user and starts the handler.
class ExternalSchemeArgs final : public ComObject<Stub_ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  ExternalSchemeArgs(int view, json tag, std::wstring uri, std::wstring origin)
      : ComObject(kIids_ICoreWebView2LaunchingExternalUriSchemeEventArgs),
        view_(view),
        tag_(std::move(tag)),
        uri_(std::move(uri)),
        origin_(std::move(origin)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    STANDIN_UI_ONLY("ExternalScheme.get_Uri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* value) override {
    STANDIN_UI_ONLY("get_InitiatingOrigin");
    return co_copy(origin_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_ONLY("ExternalScheme.put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    return defer(this, view_, tag_, value);
  }
  void finish() {
    log({{"event", "external_scheme"},
         {"view", view_},
         {"tag", tag_},
         {"cancelled", cancel_ != FALSE},
         {"launched", cancel_ == FALSE}});
  }
  bool deferred = false;

 private:
  int view_;
  json tag_;
  std::wstring uri_, origin_;
  BOOL cancel_ = FALSE;
};

// The arguments of an event raised from the network's side: the web view,
// the test's tag, the address, and a deferral that ends the event.
template <typename Stub, typename Self>
class NetworkArgs : public ComObject<Stub> {
 public:
  template <size_t N>
  NetworkArgs(const IID* const (&iids)[N], int view, json tag, std::wstring uri)
      : ComObject<Stub>(iids), view_(view), tag_(std::move(tag)), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    return defer(static_cast<Self*>(this), view_, tag_, value);
  }
  bool deferred = false;

 protected:
  // The event's end as the runtime carries it out.
  void ended(const char* event, json outcome) const {
    outcome["event"] = event;
    outcome["view"] = view_;
    outcome["tag"] = tag_;
    log(std::move(outcome));
  }
  int view_;
  json tag_;
  std::wstring uri_;
};

// A server's certificate that cannot be verified. Left at the default
// action, the runtime shows its interstitial page, where the user may go on.
class CertificateErrorArgs final
    : public NetworkArgs<Stub_ICoreWebView2ServerCertificateErrorDetectedEventArgs, CertificateErrorArgs> {
 public:
  CertificateErrorArgs(int view, json tag, std::wstring uri)
      : NetworkArgs(kIids_ICoreWebView2ServerCertificateErrorDetectedEventArgs, view, std::move(tag), std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return give(value, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
  }
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* value) override {
    STANDIN_UI_ONLY("CertificateError.get_RequestUri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* value) override {
    return give(value, action_);
  }
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
    STANDIN_UI_ONLY("CertificateError.put_Action");
    action_ = value;
    return S_OK;
  }
  void finish() {
    const char* action = action_ == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL         ? "cancel"
                         : action_ == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW ? "allow"
                                                                                                : "default";
    ended("certificate_error", {{"action", action},
                                {"interstitial", action_ == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT},
                                {"loaded", action_ == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW}});
  }

 private:
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action_ = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
};

// A server asks for a user name and password (Basic, Digest, NTLM, a
// proxy). Not cancelled and given no credentials, the runtime prompts with
// the server's own challenge text.
class BasicAuthArgs final : public NetworkArgs<Stub_ICoreWebView2BasicAuthenticationRequestedEventArgs, BasicAuthArgs> {
 public:
  BasicAuthArgs(int view, json tag, std::wstring uri, std::wstring challenge)
      : NetworkArgs(kIids_ICoreWebView2BasicAuthenticationRequestedEventArgs, view, std::move(tag), std::move(uri)),
        challenge_(std::move(challenge)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    STANDIN_UI_ONLY("BasicAuth.get_Uri");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Challenge(LPWSTR* value) override {
    STANDIN_UI_ONLY("BasicAuth.get_Challenge");
    return co_copy(challenge_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_ONLY("BasicAuth.put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  void finish() { ended("basic_auth", {{"cancelled", cancel_ != FALSE}, {"dialog", cancel_ == FALSE}}); }

 private:
  std::wstring challenge_;
  BOOL cancel_ = FALSE;
};

// A server asks for a client certificate. Neither handled nor cancelled,
// the runtime shows its certificate selection dialog.
class ClientCertificateArgs final
    : public NetworkArgs<Stub_ICoreWebView2ClientCertificateRequestedEventArgs, ClientCertificateArgs> {
 public:
  ClientCertificateArgs(int view, json tag, std::wstring host)
      : NetworkArgs(kIids_ICoreWebView2ClientCertificateRequestedEventArgs, view, std::move(tag), std::move(host)) {}
  HRESULT STDMETHODCALLTYPE get_Host(LPWSTR* value) override {
    STANDIN_UI_ONLY("ClientCertificate.get_Host");
    return co_copy(uri_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Port(int* value) override { return give(value, 443); }
  HRESULT STDMETHODCALLTYPE get_IsProxy(BOOL* value) override { return give(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_SelectedCertificate(ICoreWebView2ClientCertificate** value) override {
    return give_object(value, selected_.Get());
  }
  HRESULT STDMETHODCALLTYPE put_SelectedCertificate(ICoreWebView2ClientCertificate* value) override {
    STANDIN_UI_ONLY("ClientCertificate.put_SelectedCertificate");
    selected_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_ONLY("ClientCertificate.put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    STANDIN_UI_ONLY("ClientCertificate.put_Handled");
    handled_ = value;
    return S_OK;
  }
  void finish() {
    ended("client_certificate", {{"cancelled", cancel_ != FALSE},
                                 {"certificate", !cancel_ && handled_ && selected_.Get() != nullptr},
                                 {"dialog", !cancel_ && !handled_}});
  }

 private:
  ComPtr<ICoreWebView2ClientCertificate> selected_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

class ProcessFailedArgs final : public ComObject<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject(kIids_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    return give(value, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class BrowserExitedArgs final : public ComObject<Stub_ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  BrowserExitedArgs() : ComObject(kIids_ICoreWebView2BrowserProcessExitedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) override {
    return give(value, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override { return give(value, UINT32(4242)); }
};

class NavigationCompletedArgs final : public ComObject<Stub_ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(UINT64 navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int status)
      : ComObject(kIids_ICoreWebView2NavigationCompletedEventArgs2),
        navigation_(navigation),
        success_(success),
        error_(error),
        status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return give(value, BOOL(success_)); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return give(value, error_);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override { return give(value, status_); }

 private:
  UINT64 navigation_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS error_;
  int status_;
};

class NavigationStartingArgs final : public ComObject<Stub_ICoreWebView2NavigationStartingEventArgs3> {
 public:
  NavigationStartingArgs(UINT64 navigation, std::wstring uri, bool redirected, COREWEBVIEW2_NAVIGATION_KIND kind)
      : ComObject(kIids_ICoreWebView2NavigationStartingEventArgs3),
        navigation_(navigation),
        uri_(std::move(uri)),
        redirected_(redirected),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_copy(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(value, BOOL(redirected_)); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    STANDIN_UI_ONLY("put_Cancel");
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* value) override {
    return give(value, kind_);
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  UINT64 navigation_;
  std::wstring uri_;
  bool redirected_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  BOOL cancel_ = FALSE;
};

class WebView final : public ComObject<Stub_ICoreWebView2_22> {
 public:
  // `profile`: the data folder and private mode whose browser process it is in.
  WebView(int view, HWND parent, std::string profile)
      : ComObject(kIids_ICoreWebView2_22), view_(view), parent_(parent), profile_(std::move(profile)) {
    settings_.Attach(new Settings(view));
  }
  const std::string& profile() const { return profile_; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (behaviour().before_source_kinds && riid == IID_ICoreWebView2_22) {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, out);
  }

#define STANDIN_LIVE(method) \
  STANDIN_UI_ONLY(method);   \
  if (gone_) return gone(method)

  // An event's add and remove, as the runtime takes them.
#define STANDIN_EVENT(name, handler_type, field)                                                        \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override { \
    STANDIN_LIVE("add_" #name);                                                                         \
    return field.add(handler, token);                                                                   \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override { return field.remove(token); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    STANDIN_LIVE("get_Settings");
    return give_object(value, settings_.Get());
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    STANDIN_LIVE("get_Source");
    return co_copy(source_, value);
  }
  // The document comes later from the message loop, as a load does: its
  // NavigationStarting, SourceChanged, ContentLoading, HistoryChanged and,
  // once loaded, NavigationCompleted.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_LIVE("Navigate");
    hung_ = false;  // the hung renderer is replaced
    log({{"event", "navigate"}, {"view", view_}, {"url", utf8(uri)}});
    load(uri ? uri : L"", COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_LIVE("Reload");
    hung_ = false;
    log({{"event", "reload"}, {"view", view_}, {"url", utf8(source_.c_str())}});
    load(source_, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    STANDIN_LIVE("AddScriptToExecuteOnDocumentCreated");
    // The runtime promises no order between registrations still open, so
    // one made before the last completed is marked.
    log({{"event", "script"}, {"view", view_}, {"source", utf8(script)}, {"overlap", registering_ > 0}});
    ++registering_;
    ComPtr<WebView> self(this);
    complete_later(
        "script", [self] { --self->registering_; }, handler, S_OK, std::to_wstring(++scripts_));
    return S_OK;
  }
  // The script runs in the page just before its completion comes (logged
  // "executed" with the document it ran in), not when it is handed over: a
  // response completed before that reaches the page first. One made to fail
  // never runs; one whose completion is lost runs and is never answered.
  // Handed over after a navigation's NavigationStarting, it runs in the
  // document that navigation leaves the page with.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    STANDIN_LIVE("ExecuteScript");
    const std::string text = utf8(script);
    log({{"event", "execute"}, {"view", view_}, {"script", text}, {"navigating", pending_.has_value()}});
    if (behaviour().refused_scripts > 0) {
      --behaviour().refused_scripts;
      log({{"event", "execute_refused"}, {"view", view_}, {"script", text}});
      return E_FAIL;
    }
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
    if (pending_) {
      pending_->scripts.emplace_back(text, keep);
    } else {
      run_script(text, keep);
    }
    return S_OK;
  }
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, loading_)
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requested_)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return add_filter(uri, context, nullptr);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return add_filter(uri, context, kinds);
  }
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloads_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, received_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_)
  STANDIN_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler, external_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failed_)
  STANDIN_EVENT(ServerCertificateErrorDetected, ICoreWebView2ServerCertificateErrorDetectedEventHandler, certificate_)
  STANDIN_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler, basic_auth_)
  STANDIN_EVENT(ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler, client_certificate_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    STANDIN_LIVE("get_BrowserProcessId");
    return give(value, UINT32(4242));
  }

  // Closed by its controller, or its browser process gone: calls fail and
  // no handler runs again.
  void end(const char* why) {
    if (gone_) return;
    gone_ = true;
    log({{"event", "ended"}, {"view", view_}, {"why", why}});
    requested_.clear();
    loading_.clear();
    starting_.clear();
    history_.clear();
    source_changed_.clear();
    received_.clear();
    downloads_.clear();
    new_window_.clear();
    permission_.clear();
    external_.clear();
    failed_.clear();
    certificate_.clear();
    basic_auth_.clear();
    client_certificate_.clear();
    completed_.clear();
    hung_ = false;
  }
  bool gone() const { return gone_; }

  // The test's orders. Each is raised later from the message loop, as the
  // runtime raises its events from its own messages.
  void new_window(const json& order) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, order] {
      if (self->gone_) return;
      const json tag = order.value("tag", json());
      // A frame's request names the frame; one of the main frame names the top document.
      ComPtr<FrameInfo> frame;
      frame.Attach(new FrameInfo(wide(order.value("frame_name", "")),
                                 order.contains("frame") ? wide(order["frame"].get<std::string>()) : self->source_));
      ComPtr<NewWindowArgs> args;
      args.Attach(new NewWindowArgs(self->view_, tag, wide(order.value("uri", "")), frame,
                                    order.value("user_initiated", true)));
      self->new_window_.raise(self.Get(), args.Get());
      if (!args->deferred) args->finish();
    });
  }
  void permission(const json& order) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, order] {
      if (self->gone_) return;
      ComPtr<PermissionArgs> args;
      args.Attach(new PermissionArgs(self->view_, order.value("tag", json()), wide(order.value("uri", "")),
                                     static_cast<COREWEBVIEW2_PERMISSION_KIND>(order.value("kind", 1))));
      self->permission_.raise(self.Get(), args.Get());
      if (!args->deferred) args->finish();
    });
  }
  void external_scheme(const json& order) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, order] {
      if (self->gone_) return;
      ComPtr<ExternalSchemeArgs> args;
      args.Attach(new ExternalSchemeArgs(self->view_, order.value("tag", json()), wide(order.value("uri", "")),
                                         wide(order.value("origin", ""))));
      self->external_.raise(self.Get(), args.Get());
      if (!args->deferred) args->finish();
    });
  }
  // What a load meets on the network: a certificate that does not verify, a
  // server asking for credentials or for a client certificate.
  template <typename Args, typename Member, typename... Extra>
  void raise_network(Member handlers, const json& order, Extra... extra) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, handlers, order, extra...] {
      if (self->gone_) return;
      ComPtr<Args> args;
      args.Attach(new Args(self->view_, order.value("tag", json()), wide(order.value("uri", "")), extra...));
      ((*self.Get()).*handlers).raise(self.Get(), args.Get());
      if (!args->deferred) args->finish();
    });
  }
  void certificate_error(const json& order) { raise_network<CertificateErrorArgs>(&WebView::certificate_, order); }
  void basic_auth(const json& order) {
    raise_network<BasicAuthArgs>(&WebView::basic_auth_, order, wide(order.value("challenge", "")));
  }
  void client_certificate(const json& order) {
    raise_network<ClientCertificateArgs>(&WebView::client_certificate_, order);
  }
  // A renderer that hangs is reported now and again every few seconds until
  // it answers again or is replaced (a reload, a navigation).
  void hang(bool on) {
    hung_ = on;
    hung_ticks_ = 0;
    if (on) report_hang();
  }
  void hang_tick() {
    if (!hung_ || gone_ || ++hung_ticks_ < behaviour().hang_every_ticks) return;
    hung_ticks_ = 0;
    report_hang();
  }
  void report_hang() {
    outstanding("unresponsive");
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  }

  // The page's renderer exits or hangs: the document is gone (or stuck)
  // until the host reloads it. A browser process that exits ends every web
  // view (browser_exit).
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, kind] {
      if (self->gone_) return;
      log({{"event", "process_failed"}, {"view", self->view_}, {"kind", kind}});
      ComPtr<ProcessFailedArgs> args;
      args.Attach(new ProcessFailedArgs(kind));
      self->failed_.raise(self.Get(), args.Get());
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) self->end("browser process exited");
    });
  }
  // A request of a document of this web view ("frame": "main",
  // "same_origin" or "cross_origin"), or of a worker ("source_kind":
  // "shared_worker", "service_worker"), which every web view of the
  // profile with a matching filter hears, each on its own.
  void request(const json& order);
  // Whether a filter added so far takes the request; one added without
  // source kinds sees the main frame and its same-origin frames only.
  bool filters_take(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind, bool cross_origin_frame) const {
    // As the runtime matches: the whole address without its fragment.
    const std::wstring matched_part = uri.substr(0, uri.find(L'#'));
    for (const auto& f : filters_) {
      if (!wildcard_match(f.uri, matched_part)) continue;
      if (f.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && f.context != context) continue;
      if (!f.kinds) {
        if (kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT && !cross_origin_frame) return true;
        continue;
      }
      if (*f.kinds & kind) return true;
    }
    return false;
  }
  void raise_request(const json& order, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind) {
    const std::wstring uri = wide(order.value("uri", ""));
    const json tag = order.value("tag", json());
    Headers headers;
    for (const auto& h : order.value("headers", json::array()))
      headers.emplace_back(wide(h[0].get<std::string>()), wide(h[1].get<std::string>()));
    ComPtr<ICoreWebView2WebResourceRequest> req;
    req.Attach(new Request(uri, wide(order.value("method", "POST")), headers, order.value("body", "")));
    ComPtr<RequestArgs> args;
    args.Attach(new RequestArgs(req, view_, tag, context, kind));
    requested_.raise(this, args.Get());
    if (!args->deferred()) args->finish();
  }
  bool hears_requests() const { return !gone_ && !requested_.empty(); }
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
    log({{"event", "window"},
         {"view", view_},
         {"title", utf8(title)},
         {"big_icon", size_of(ICON_BIG)},
         {"small_icon", size_of(ICON_SMALL)}});
  }
  // The main frame reaches another address: a new document (a load or a
  // reload) raises SourceChanged and then ContentLoading, before any of its
  // scripts; a change within the document (a fragment, pushState) raises
  // only SourceChanged, saying so.
  void document(const json& order) {
    if (gone_) return;
    const bool same = order.value("same", false);
    source_ = wide(order.value("url", utf8(source_.c_str())));
    ComPtr<SourceChangedArgs> changed;
    changed.Attach(new SourceChangedArgs(!same));
    source_changed_.raise(this, changed.Get());
    if (!same) {
      commit_entry();
      ComPtr<ContentLoadingArgs> loading;
      loading.Attach(new ContentLoadingArgs(++navigation_));
      loading_.raise(this, loading.Get());
    }
    log({{"event", "document"}, {"view", view_}, {"same", same}, {"url", utf8(source_.c_str())}});
  }
  // A load the host asked for: it starts, then commits a new document.
  void load(std::wstring url, COREWEBVIEW2_NAVIGATION_KIND kind) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, url, kind] {
      if (self->gone_) return;
      const UINT64 id = self->start_navigation(url, kind, false);
      Later::instance().post([self, id] { self->end_navigation(id, "commit", 0); });
    });
  }

  // A navigation of the main frame as the page starts one (a link, a
  // redirect, history.back(), a frame aiming at the top): its start now,
  // its end when the test says how it ends (navigation_end).
  void navigation_start(const json& order) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, order] {
      if (self->gone_) return;
      const std::string kind = order.value("kind", "new");
      (void)self->start_navigation(wide(order.value("url", utf8(self->source_.c_str()))),
                                   kind == "back_forward" ? COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD
                                   : kind == "reload"     ? COREWEBVIEW2_NAVIGATION_KIND_RELOAD
                                                          : COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                                   order.value("redirect", false));
    });
  }
  // outcome: "commit" (a new document), "restore" (an earlier one back from
  // the back-forward cache, `delta` entries away), "same" (a fragment or
  // history entry of the same document), "cancel", "no_content" (a 204),
  // "download".
  void navigation_end(const json& order) {
    ComPtr<WebView> self(this);
    Later::instance().post([self, order] {
      if (self->gone_ || !self->pending_) return;
      self->end_navigation(self->pending_->id, order.value("outcome", "commit"), order.value("delta", -1));
    });
  }
  // A page starts a download (a link with `download`, an attachment): raised
  // later from the message loop, as the runtime raises it from its own.
  void download(const json& order) {
    ComPtr<WebView> self(this);
    const json tag = order.value("tag", json());
    Later::instance().post([self, tag] {
      if (self->gone_) return;
      ComPtr<DownloadArgs> args;
      args.Attach(new DownloadArgs(self->view_, tag));
      self->downloads_.raise(self.Get(), args.Get());
      if (!args->deferred()) args->finish();
    });
  }
  void message(const json& order) {
    if (gone_) return;
    std::optional<std::wstring> text;
    if (order.contains("text")) text = wide(order["text"].get<std::string>());
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(wide(order.value("source", "")), text, wide(order.value("json", "null"))));
    received_.raise(this, args.Get());
  }

 private:
  // Without source kinds (an older runtime's call) the log says null.
  HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, json kinds) {
    STANDIN_LIVE("AddWebResourceRequestedFilter");
    if (kinds.is_number() && kinds.get<uint32_t>() == 0) return E_INVALIDARG;
    filters_.push_back(Filter{uri ? uri : L"", context,
                              kinds.is_number() ? std::optional<uint32_t>(kinds.get<uint32_t>()) : std::nullopt});
    log({{"event", "filter"}, {"view", view_}, {"uri", utf8(uri)}, {"context", context}, {"kinds", kinds}});
    return S_OK;
  }
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    std::optional<uint32_t> kinds;  // none: added without source kinds
  };

  void run_script(const std::string& text, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler) {
    const bool fails = behaviour().failing_scripts > 0;
    if (fails) --behaviour().failing_scripts;
    const bool lost = !fails && behaviour().lost_scripts > 0;
    if (lost) --behaviour().lost_scripts;
    ComPtr<WebView> self(this);
    const int view = view_;
    complete_later(
        "execute",
        [self, view, text, fails, lost] {
          log({{"event", fails ? "execute_failed" : "executed"},
               {"view", view},
               {"script", text},
               {"document", self->document_},
               {"lost", lost}});
        },
        lost ? nullptr : handler.Get(), fails ? E_FAIL : S_OK, std::wstring(fails ? L"" : L"null"));
  }
  // Raises NavigationStarting (twice for a redirect, with one id); the
  // navigation is then under way until end_navigation.
  UINT64 start_navigation(const std::wstring& url, COREWEBVIEW2_NAVIGATION_KIND kind, bool redirect) {
    if (pending_) end_navigation(pending_->id, "cancel", 0);  // a new one takes over
    const UINT64 id = ++navigation_;
    log({{"event", "navigation_starting"}, {"view", view_}, {"id", id}, {"url", utf8(url.c_str())}, {"kind", kind}});
    for (bool redirected : {false, true}) {
      if (redirected && !redirect) break;
      ComPtr<NavigationStartingArgs> args;
      args.Attach(new NavigationStartingArgs(id, url, redirected, kind));
      starting_.raise(this, args.Get());
      if (args->cancelled()) {
        pending_ = Pending{id, url, {}};
        end_navigation(id, "cancel", 0);
        return id;
      }
    }
    pending_ = Pending{id, url, {}};
    return id;
  }
  // Raises the events the runtime raises for the outcome, one message-loop
  // turn apart; scripts handed over during the navigation run in the
  // document it leaves.
  void end_navigation(UINT64 id, const std::string& outcome, int delta) {
    if (!pending_ || pending_->id != id) return;
    Pending navigation = std::move(*pending_);
    pending_.reset();
    bool success = true;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    int status = 0;
    bool history = true;
    if (outcome == "commit" || outcome == "restore" || outcome == "same") {
      std::wstring url = navigation.url;
      if (outcome == "restore") {
        const int to = std::clamp(int(entry_) + delta, 0, int(entries_.size()) - 1);
        entry_ = size_t(to);
        url = entries_[entry_].first;
        document_ = entries_[entry_].second;
      }
      const bool moved = url != source_;
      source_ = url;
      if (moved || outcome == "restore") {
        ComPtr<SourceChangedArgs> changed;
        changed.Attach(new SourceChangedArgs(outcome != "same"));
        source_changed_.raise(this, changed.Get());
      }
      if (outcome == "commit") {
        commit_entry();
        status = 200;
        ComPtr<ContentLoadingArgs> loading;
        loading.Attach(new ContentLoadingArgs(id));
        loading_.raise(this, loading.Get());
      }
    } else {
      history = false;
      success = false;
      if (outcome == "cancel") error = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
      if (outcome == "no_content") status = 204;
      if (outcome == "download") {
        error = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
        status = 200;
        ComPtr<DownloadArgs> args;
        args.Attach(new DownloadArgs(view_, json("navigation " + std::to_string(id))));
        downloads_.raise(this, args.Get());
        if (!args->deferred()) args->finish();
      }
    }
    if (history) {
      log({{"event", "document"},
           {"view", view_},
           {"same", outcome == "same"},
           {"restored", outcome == "restore"},
           {"url", utf8(source_.c_str())}});
    }
    for (auto& [text, handler] : navigation.scripts) run_script(text, handler);
    ComPtr<WebView> self(this);
    Later::instance().post([self, id, outcome, success, error, status, history] {
      if (self->gone_) return;
      if (history) {
        self->history_.raise(self.Get(), static_cast<IUnknown*>(nullptr));
      }
      Later::instance().post([self, id, outcome, success, error, status] {
        if (self->gone_) return;
        ComPtr<NavigationCompletedArgs> done;
        done.Attach(new NavigationCompletedArgs(id, success, error, status));
        self->completed_.raise(self.Get(), done.Get());
        log({{"event", "navigation_completed"},
             {"view", self->view_},
             {"id", id},
             {"outcome", outcome},
             {"document", self->document_}});
      });
    });
  }
  // A new document at the source: the history's entries past the current
  // one go.
  void commit_entry() {
    document_ = ++documents_;
    if (!entries_.empty()) entries_.resize(entry_ + 1);
    entries_.emplace_back(source_, document_);
    entry_ = entries_.size() - 1;
  }

  struct Pending {
    UINT64 id;
    std::wstring url;
    std::vector<std::pair<std::string, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>>> scripts;
  };
  int view_;
  HWND parent_;
  ComPtr<Settings> settings_;
  std::wstring source_ = L"about:blank";
  std::optional<Pending> pending_;
  int document_ = 0;                                   // the document shown: each new one is numbered
  int documents_ = 0;                                  // documents made so far
  std::vector<std::pair<std::wstring, int>> entries_;  // the session history: address, document
  size_t entry_ = 0;
  int scripts_ = 0;
  int registering_ = 0;  // registrations not completed yet
  UINT64 navigation_ = 0;
  Event<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Event<ICoreWebView2ContentLoadingEventHandler> loading_;
  Event<ICoreWebView2NavigationStartingEventHandler> starting_;
  Event<ICoreWebView2HistoryChangedEventHandler> history_;
  Event<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> received_;
  Event<ICoreWebView2DownloadStartingEventHandler> downloads_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Event<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Event<ICoreWebView2LaunchingExternalUriSchemeEventHandler> external_;
  Event<ICoreWebView2ProcessFailedEventHandler> failed_;
  Event<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_;
  Event<ICoreWebView2BasicAuthenticationRequestedEventHandler> basic_auth_;
  Event<ICoreWebView2ClientCertificateRequestedEventHandler> client_certificate_;
  Event<ICoreWebView2NavigationCompletedEventHandler> completed_;
  bool hung_ = false;  // the renderer hangs: reported again every few seconds
  int hung_ticks_ = 0;
  std::vector<Filter> filters_;
  std::string profile_;
  bool gone_ = false;

  HRESULT gone(const char* method) {
    log({{"event", "call_after_end"}, {"view", view_}, {"method", method}});
    return kGone;
  }
#undef STANDIN_EVENT
#undef STANDIN_LIVE
};

std::vector<ComPtr<WebView>>& views() {
  static std::vector<ComPtr<WebView>> all;
  return all;
}

void WebView::request(const json& order) {
  if (gone_) return;
  const std::wstring uri = wide(order.value("uri", ""));
  const json tag = order.value("tag", json());
  const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
      order.value("context", int(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH)));
  const std::string source = order.value("source_kind", "document");
  const auto kind = source == "shared_worker"    ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER
                    : source == "service_worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                                 : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  const bool cross_origin_frame = order.value("frame", "main") == "cross_origin";
  std::vector<ComPtr<WebView>> hearing;
  if (kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) {
    hearing.push_back(ComPtr<WebView>(this));
  } else {
    for (auto& v : views())
      if (v && v->profile() == profile_) hearing.push_back(v);
  }
  // The event is raised for http, https and file addresses only: a
  // WebSocket's handshake goes out unseen.
  const std::string scheme = utf8(uri.c_str()).substr(0, utf8(uri.c_str()).find(':'));
  if (scheme != "http" && scheme != "https" && scheme != "file") hearing.clear();
  bool raised = false;
  for (auto& v : hearing) {
    if (!v->hears_requests() || !v->filters_take(uri, context, kind, cross_origin_frame)) continue;
    raised = true;
    v->raise_request(order, context, kind);
  }
  // Heard by none, it goes on to the network, unless its host resolves to nothing.
  if (!raised) {
    const std::string host = host_of(uri);
    const bool unresolved =
        std::find(unresolved_hosts().begin(), unresolved_hosts().end(), host) != unresolved_hosts().end();
    log({{"event", "response"}, {"view", view_}, {"tag", tag}, {"filtered", false}, {"network", !unresolved}});
  }
}

class Controller final : public ComObject<Stub_ICoreWebView2Controller4> {
 public:
  Controller(int view, HWND parent, std::string profile)
      : ComObject(kIids_ICoreWebView2Controller4), view_(view), parent_(parent) {
    webview_.Attach(new WebView(view, parent, std::move(profile)));
    views().push_back(webview_);
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    STANDIN_UI_ONLY("get_CoreWebView2");
    if (!webview_ || webview_->gone()) return kGone;
    return give_object(value, webview_.Get());
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    STANDIN_UI_ONLY("put_IsVisible");
    if (!webview_ || webview_->gone()) return kGone;
    log({{"event", "visible"}, {"view", view_}, {"value", value != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_UI_ONLY("put_Bounds");
    if (!webview_ || webview_->gone()) return kGone;
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    STANDIN_UI_ONLY("get_Bounds");
    return give(bounds, bounds_);
  }
  // The runtime takes the keyboard focus into a window of its own below the
  // host window (in its browser process; here in this one).
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    STANDIN_UI_ONLY("MoveFocus");
    if (!webview_ || webview_->gone()) return kGone;
    if (!behaviour().focus_child) {
      log({{"event", "focus"}, {"view", view_}, {"reason", reason}, {"in_view_window", false}});
      return S_OK;
    }
    if (!view_window_ && IsWindow(parent_)) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"SkelvaneStandInView";
      RegisterClassW(&wc);
      view_window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent_, nullptr,
                                     wc.hInstance, nullptr);
    }
    if (view_window_) SetFocus(view_window_);
    log({{"event", "focus"},
         {"view", view_},
         {"reason", reason},
         {"in_view_window", view_window_ && GetFocus() == view_window_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_UI_ONLY("NotifyParentWindowPositionChanged");
    if (!webview_ || webview_->gone()) return kGone;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    STANDIN_UI_ONLY("get_ParentWindow");
    return give(value, parent_);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_UI_ONLY("Close");
    log({{"event", "close"}, {"view", view_}});
    if (view_window_ && IsWindow(view_window_)) DestroyWindow(view_window_);
    view_window_ = nullptr;
    if (webview_) webview_->end("closed");
    webview_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    STANDIN_UI_ONLY("put_DefaultBackgroundColor");
    if (!webview_ || webview_->gone()) return kGone;
    log({{"event", "background"}, {"view", view_}, {"argb", colour(value)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override { return give(value, external_drop_); }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    STANDIN_UI_ONLY("put_AllowExternalDrop");
    if (!webview_ || webview_->gone()) return kGone;
    external_drop_ = value;
    return S_OK;
  }
  // A file dragged from outside and dropped on the runtime's window: taken
  // by default, and the page goes to the file.
  void drop(const json& order) {
    const std::string path = order.value("path", "C:/users/dropped.txt");
    const bool taken = external_drop_ && webview_ && !webview_->gone();
    log({{"event", "dropped"}, {"view", view_}, {"tag", order.value("tag", json())}, {"navigated", taken}});
    if (taken) webview_->Navigate(wide("file:///" + path).c_str());
  }

 private:
  int view_;
  HWND parent_;
  HWND view_window_ = nullptr;
  RECT bounds_{};
  BOOL external_drop_ = TRUE;
  ComPtr<WebView> webview_;
};

std::vector<ComPtr<Controller>>& controllers() {
  static std::vector<ComPtr<Controller>> all;
  return all;
}

// The data folders of browsers on their way out: held until their
// BrowserProcessExited has been raised.
std::vector<std::string>& busy_folders() {
  static std::vector<std::string> all;
  return all;
}
bool folder_busy(const std::string& folder) {
  return std::find(busy_folders().begin(), busy_folders().end(), folder) != busy_folders().end();
}
void release_folder(const std::string& folder) {
  auto& all = busy_folders();
  all.erase(std::remove(all.begin(), all.end(), folder), all.end());
}

class ControllerOptions final : public ComObject<Stub_ICoreWebView2ControllerOptions3> {
 public:
  ControllerOptions() : ComObject(kIids_ICoreWebView2ControllerOptions3) {}
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    STANDIN_UI_ONLY("put_IsInPrivateModeEnabled");
    private_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override { return give(value, BOOL(private_)); }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    STANDIN_UI_ONLY("ControllerOptions.put_DefaultBackgroundColor");
    background_ = colour(value);
    return S_OK;
  }
  json describe() const { return {{"private", private_}, {"background", background_}}; }

 private:
  bool private_ = false;
  json background_;
};

class Environment;
std::vector<ComPtr<Environment>>& environments() {
  static std::vector<ComPtr<Environment>> all;
  return all;
}

class Environment final : public ComObject<Stub_ICoreWebView2Environment10> {
 public:
  explicit Environment(std::string folder) : ComObject(kIids_ICoreWebView2Environment10), folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  bool gone() const { return gone_; }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    STANDIN_UI_ONLY("add_BrowserProcessExited");
    return exited_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return exited_.remove(token);
  }
  // Its browser process has gone; it makes nothing more.
  void browser_failed() { gone_ = true; }
  // Every process of that browser has ended and the data folder is free:
  // the environment says so.
  void browser_exited() {
    gone_ = true;
    ComPtr<Environment> self(this);
    Later::instance().post([self] {
      release_folder(self->folder_);
      log({{"event", "browser_exited"}, {"data_folder", self->folder_}});
      ComPtr<BrowserExitedArgs> args;
      args.Attach(new BrowserExitedArgs());
      self->exited_.raise(self.Get(), args.Get());
    });
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return make_controller(parent, json(), handler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    STANDIN_UI_ONLY("CreateCoreWebView2ControllerOptions");
    if (!options) return E_POINTER;
    *options = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return make_controller(parent, options ? static_cast<ControllerOptions*>(options)->describe() : json(), handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    STANDIN_UI_ONLY("CreateWebResourceResponse");
    if (!response) return E_POINTER;
    if (behaviour().failing_responses > 0) {
      --behaviour().failing_responses;
      log({{"event", "response_refused"}, {"status", status}});
      *response = nullptr;
      return E_OUTOFMEMORY;
    }
    *response = new Response(content, status, reason, headers);
    return S_OK;
  }

 private:
  HRESULT make_controller(HWND parent, json options,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    STANDIN_UI_ONLY("CreateCoreWebView2Controller");
    if (gone_) return kGone;
    // The runtime checks the parent when asked and again when it has made
    // the controller: a window gone by then fails the creation.
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    const int view = static_cast<int>(views().size());
    wchar_t title[256] = L"";
    GetWindowTextW(GetAncestor(parent, GA_ROOT), title, 256);
    log({{"event", "controller"},
         {"view", view},
         {"options", options},
         {"window", utf8(title)},
         {"parent_child", GetParent(parent) != nullptr}});
    ComPtr<Controller> controller;
    controller.Attach(new Controller(
        view, parent, folder_ + (options.is_object() && options.value("private", false) ? "|private" : "")));
    controllers().push_back(controller);
    if (behaviour().silent_controllers > 0) {
      // Made, and its completion lost on the way.
      --behaviour().silent_controllers;
      log({{"event", "controller_silent"}, {"view", view}});
      Later::instance().post([] { outstanding("controller"); });
      return S_OK;
    }
    // Made in the browser process; a parent gone meanwhile fails it there.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    Later::instance().post([parent, keep, controller, view] {
      outstanding("controller");
      Later::instance().post_late(behaviour().late_turns, [parent, keep, controller, view] {
        HRESULT failed = S_OK;
        if (!IsWindow(parent)) {
          failed = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        } else if (behaviour().failing_controllers > 0) {
          --behaviour().failing_controllers;
          failed = behaviour().creation_error;
        }
        if (FAILED(failed)) {
          log({{"event", "controller_failed"}, {"view", view}, {"hr", static_cast<uint32_t>(failed)}});
          controller->Close();
          in_handler([&] { keep->Invoke(failed, nullptr); });
          return;
        }
        in_handler([&] { keep->Invoke(S_OK, controller.Get()); });
      });
    });
    return S_OK;
  }
  Event<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
  std::string folder_;
  bool gone_ = false;
};

// Every browser process exits: each web view hears ProcessFailed and ends,
// and each environment raises BrowserProcessExited some turns apart, in
// the order the test picks ("the order is not guaranteed"). Until the
// latter, the data folder is still held.
void browser_exit() {
  std::vector<ComPtr<Environment>> ending;
  for (auto& environment : environments()) {
    if (environment->gone()) continue;
    environment->browser_failed();
    if (!folder_busy(environment->folder())) busy_folders().push_back(environment->folder());
    ending.push_back(environment);
  }
  // The web views of that browser: one made meanwhile belongs to a new one.
  std::vector<ComPtr<WebView>> dying;
  for (auto& view : views())
    if (view && !view->gone()) dying.push_back(view);
  auto fail = [dying] {
    for (auto& view : dying) view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  };
  auto exited = [ending] {
    for (auto& environment : ending) environment->browser_exited();
  };
  if (behaviour().exit_turns < 0) {
    // BrowserProcessExited lost on the way: the folder is let go unannounced.
    fail();
    for (auto& environment : ending) release_folder(environment->folder());
    log({{"event", "browser_exited_lost"}});
  } else if (behaviour().exited_first) {
    exited();
    Later::instance().post_late(behaviour().exit_turns, fail);
  } else {
    fail();
    Later::instance().post_late(behaviour().exit_turns, exited);
  }
}

void hang_ticks() {
  for (auto& view : views())
    if (view) view->hang_tick();
}

// As the user closes the client's windows (Alt+F4).
void close_client_windows() {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM) -> BOOL {
        wchar_t cls[64] = L"";
        GetClassNameW(w, cls, 64);
        if (std::wstring_view(cls) == L"SkelvaneWindow") PostMessageW(w, WM_CLOSE, 0, 0);
        return TRUE;
      },
      0);
}

// late_turns, failing_responses, failing_deferrals, refused_scripts,
// failing_scripts, lost_scripts, focus_child, the creations that fail or
// never complete, the pace of hang reports and the order of a browser's exit,
// each when given.
void set_behaviour(const json& s) {
  Behaviour& b = behaviour();
  b.late_turns = s.value("late_turns", b.late_turns);
  b.failing_responses = s.value("failing_responses", b.failing_responses);
  b.failing_deferrals = s.value("failing_deferrals", b.failing_deferrals);
  b.refused_scripts = s.value("refused_scripts", b.refused_scripts);
  b.failing_scripts = s.value("failing_scripts", b.failing_scripts);
  b.lost_scripts = s.value("lost_scripts", b.lost_scripts);
  b.before_source_kinds = s.value("before_source_kinds", b.before_source_kinds);
  b.focus_child = s.value("focus_child", b.focus_child);
  b.failing_environments = s.value("failing_environments", b.failing_environments);
  b.failing_controllers = s.value("failing_controllers", b.failing_controllers);
  if (s.contains("creation_error")) b.creation_error = static_cast<HRESULT>(s["creation_error"].get<uint32_t>());
  b.close_when = s.value("close_when", b.close_when);
  b.silent_environments = s.value("silent_environments", b.silent_environments);
  b.silent_controllers = s.value("silent_controllers", b.silent_controllers);
  b.hang_every_ticks = s.value("hang_every_ticks", b.hang_every_ticks);
  b.exited_first = s.value("exited_first", b.exited_first);
  b.exit_turns = s.value("exit_turns", b.exit_turns);
}

void run_order(const json& order) {
  const std::string kind = order.value("order", "");
  if (kind == "set") {
    set_behaviour(order);
    return;
  }
  const size_t view = order.value("view", 0);
  if (view >= views().size() || !views()[view]) return;
  if (kind == "request") views()[view]->request(order);
  if (kind == "message") views()[view]->message(order);
  if (kind == "document") views()[view]->document(order);
  if (kind == "navigation_start") views()[view]->navigation_start(order);
  if (kind == "navigation_end") views()[view]->navigation_end(order);
  if (kind == "window") views()[view]->window();
  if (kind == "download") views()[view]->download(order);
  if (kind == "new_window") views()[view]->new_window(order);
  if (kind == "permission") views()[view]->permission(order);
  if (kind == "external_scheme") views()[view]->external_scheme(order);
  if (kind == "render_exit") views()[view]->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  if (kind == "unresponsive")
    views()[view]->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  if (kind == "browser_exit") browser_exit();
  if (kind == "hang") views()[view]->hang(true);
  if (kind == "responsive") views()[view]->hang(false);
  if (kind == "certificate_error") views()[view]->certificate_error(order);
  if (kind == "basic_auth") views()[view]->basic_auth(order);
  if (kind == "client_certificate") views()[view]->client_certificate(order);
  if (kind == "drop" && view < controllers().size()) controllers()[view]->drop(order);
}

// Orders written after this process made its environment are its own.
std::streamoff orders_read = -1;

void read_orders() {
  if (folder().empty()) return;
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
    run_order(order);
  }
}

std::streamoff orders_size() {
  if (folder().empty()) return 0;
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
  out["TargetCompatibleBrowserVersion"] =
      text([&](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); });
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
    out["CustomSchemeRegistrations"] =
        SUCCEEDED(o4->GetCustomSchemeRegistrations(&count, &schemes)) ? json(count) : json("<failed>");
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

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  log({{"event", "version"}, {"browser_folder", folder ? json(utf8(folder)) : json()}});
  return skelvane::shell::win32::co_copy(L"145.0.3800.47 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (orders_read < 0) {
    orders_read = orders_size();
    // A behaviour for the whole process, from the test that started it.
    char text[1024] = "";
    DWORD n = GetEnvironmentVariableA("SKELVANE_STANDIN_BEHAVIOUR", text, sizeof text);
    if (n > 0 && n < sizeof text) {
      json s = json::parse(std::string(text, n), nullptr, false);
      if (s.is_object()) set_behaviour(s);
    }
  }
  Later::instance().start([] {
    read_orders();
    hang_ticks();
  });
  // The process as started: its executable and its arguments after the program.
  wchar_t module[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  json arguments = json::array();
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(utf8(argv[i]));
    LocalFree(argv);
  }
  if (options) {
    LPWSTR arguments_text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments_text)) && arguments_text) {
      read_host_rules(utf8(arguments_text));
      CoTaskMemFree(arguments_text);
    }
  }
  log({{"event", "environment"},
       {"module", utf8(module)},
       {"arguments", arguments},
       {"browser_folder", browser_folder ? json(utf8(browser_folder)) : json()},
       {"data_folder", utf8(data_folder)},
       {"data_folder_exists", data_folder && GetFileAttributesW(data_folder) != INVALID_FILE_ATTRIBUTES},
       {"options", option_values(options)}});
  if (behaviour().failing_environments > 0) {
    --behaviour().failing_environments;
    const HRESULT failed = behaviour().creation_error;
    log({{"event", "environment_failed"}, {"hr", static_cast<uint32_t>(failed)}});
    complete_later("environment", nullptr, handler, failed, ComPtr<ICoreWebView2Environment>());
    return S_OK;
  }
  const std::string folder = data_folder ? utf8(data_folder) : std::string();
  if (folder_busy(folder)) {
    // A browser on its way out still holds the folder.
    log({{"event", "environment_busy"}, {"data_folder", utf8(data_folder)}});
    complete_later("environment", nullptr, handler, HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
                   ComPtr<ICoreWebView2Environment>());
    return S_OK;
  }
  if (behaviour().silent_environments > 0) {
    --behaviour().silent_environments;
    log({{"event", "environment_silent"}});
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
    Later::instance().post([keep] { outstanding("environment"); });
    return S_OK;
  }
  ComPtr<Environment> environment;
  environment.Attach(new Environment(folder));
  environments().push_back(environment);
  complete_later("environment", nullptr, handler, S_OK, ComPtr<ICoreWebView2Environment>(environment.Get()));
  return S_OK;
}

// The steering of a test that loaded the stand-in into its own process. Each
// runs on the calling thread, which is the one of the message loop.

// Merges the JSON object into the behaviour (set_behaviour).
extern "C" __declspec(dllexport) void StandInSet(const char* settings) {
  json s = json::parse(settings ? settings : "{}", nullptr, false);
  if (s.is_object()) set_behaviour(s);
}

// Called from the message loop with what is outstanding ("environment",
// "controller", "script", "execute") before its answer is on its way.
extern "C" __declspec(dllexport) void StandInSetHook(void (*hook)(const char*, void*), void* context) {
  behaviour().hook = hook;
  behaviour().hook_context = context;
}

// Carries out an order as the orders file does ("request", "message",
// "document", "window", "download").
extern "C" __declspec(dllexport) void StandInOrder(const char* order_text) {
  json order = json::parse(order_text ? order_text : "{}", nullptr, false);
  if (!order.is_object()) return;
  run_order(order);
}

// This process's log so far: one JSON object a line.
extern "C" __declspec(dllexport) const char* StandInEvents() {
  static std::string text;
  std::lock_guard lock(memory_mutex());
  text.clear();
  for (const auto& line : memory_log()) text += line + "\n";
  return text.c_str();
}
