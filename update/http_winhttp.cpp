// WinHTTP client of the Windows build. Without an explicit proxy it follows
// the proxy environment variables (update/proxy_rules.h) when any is set, and
// otherwise the user's Internet Settings (WinHttpGetIEProxyConfigForCurrentUser):
// a fixed proxy with its bypass list, or the automatic configuration.
// A time limit covers the whole request and the low-speed rule the whole
// transfer, while WinHTTP's own time-outs are per phase: every request runs
// on a thread of its own and is given up when either is broken.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/common/windows_text.h"
#include "platform/http/http_text.h"
#include "platform/url/url.h"
#include "update/http.h"
#include "update/proxy_rules.h"

namespace skelvane::update {
namespace {

// What the redirect callback saw: the first hop that may not be requested.
struct RedirectWatch {
  bool https_only = false;
  std::optional<Error> refused;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* watch = reinterpret_cast<RedirectWatch*>(context);
  if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || !watch || !info || watch->refused) return;
  const std::wstring_view target(static_cast<const wchar_t*>(info), length);
  if (auto r = check_request_url(narrow(target.substr(0, target.find(L'\0'))), watch->https_only); !r)
    watch->refused = r.error();
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Runs the callbacks that a request on another thread hands over on the
// caller's thread, and watches the request's pace: the caller gives up when
// the total limit passes or when a low-speed window brings too few bytes.
// Giving up closes the request's handle, which ends a blocked WinHTTP call.
class Relay {
 public:
  // On the request's thread: runs `job` on the caller's thread and waits for
  // it; false (the job not run) once the caller has given up. `bytes`: what
  // arrived with the job.
  bool run(const std::function<void()>& job, size_t bytes = 0) {
    std::unique_lock lock(mutex_);
    if (abandoned_) return false;
    received_ += bytes;
    job_ = &job;
    job_done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return job_done_ || abandoned_; });
    return job_done_;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // The request handle, which the caller closes when it gives up. false: it
  // has given up already (the handle is then closed here at once).
  bool watch_handle(HINTERNET h) {
    std::lock_guard lock(mutex_);
    if (abandoned_) {
      WinHttpCloseHandle(h);
      return false;
    }
    handle_ = h;
    return true;
  }
  // Before the request's thread closes the handle: false when the caller did.
  bool release_handle() {
    std::lock_guard lock(mutex_);
    const bool own = handle_ != nullptr;
    handle_ = nullptr;
    return own || !abandoned_;
  }

  struct Pace {
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the total limit
    std::chrono::milliseconds window{0};                            // 0: no low-speed check
    uint64_t window_bytes = 0;                                      // at least this many per window
  };
  enum class Outcome { Finished, TimedOut, TooSlow };
  // On the caller's thread, until the request ends or the caller gives up.
  Outcome serve(std::chrono::steady_clock::time_point start, const Pace& pace) {
    std::unique_lock lock(mutex_);
    auto window_end = start + pace.window;
    uint64_t window_start_bytes = 0;
    for (;;) {
      auto wake = pace.window.count() ? window_end : std::chrono::steady_clock::time_point::max();
      if (pace.deadline) wake = std::min(wake, *pace.deadline);
      const bool woken = changed_.wait_until(lock, wake, [this] { return job_ != nullptr || finished_; });
      if (!woken) {
        const auto now = std::chrono::steady_clock::now();
        if (pace.deadline && now >= *pace.deadline) return give_up(lock, Outcome::TimedOut);
        if (pace.window.count() && now >= window_end) {
          if (received_ - window_start_bytes < pace.window_bytes) return give_up(lock, Outcome::TooSlow);
          window_start_bytes = received_;
          window_end = now + pace.window;
        }
        continue;
      }
      if (job_) {
        const std::function<void()>* job = job_;
        job_ = nullptr;
        lock.unlock();
        (*job)();
        lock.lock();
        job_done_ = true;
        changed_.notify_all();
        continue;
      }
      return Outcome::Finished;
    }
  }

 private:
  Outcome give_up(std::unique_lock<std::mutex>&, Outcome why) {
    abandoned_ = true;
    if (handle_) WinHttpCloseHandle(handle_);
    handle_ = nullptr;
    changed_.notify_all();
    return why;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  HINTERNET handle_ = nullptr;
  uint64_t received_ = 0;
  bool job_done_ = false, finished_ = false, abandoned_ = false;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    const auto start = std::chrono::steady_clock::now();
    struct Shared {
      std::shared_ptr<Relay> relay = std::make_shared<Relay>();
      std::optional<Result<HttpHead>> result;
    };
    auto shared = std::make_shared<Shared>();
    // The thread keeps its own copies: it may outlive this call.
    std::thread([shared, client = WinHttpClient(options_), request, &handlers, start]() mutable {
      // `handlers` is only touched inside relayed jobs, which run on the
      // caller's thread while it still waits.
      auto result = client.exchange(request, handlers, start, shared->relay);
      shared->result.emplace(std::move(result));
      shared->relay->finish();
    }).detach();
    Relay::Pace pace;
    if (request.timeout_ms)
      pace.deadline = start + std::chrono::milliseconds(std::min<uint64_t>(*request.timeout_ms, INT32_MAX));
    if (options_.low_speed_seconds && options_.low_speed_bytes_per_second) {
      pace.window = std::chrono::seconds(options_.low_speed_seconds);
      pace.window_bytes = options_.low_speed_bytes_per_second * options_.low_speed_seconds;
    }
    const Relay::Outcome outcome = shared->relay->serve(start, pace);
    if (outcome == Relay::Outcome::TooSlow)
      return Error{"error sending request for url (" + request.url + "): operation too slow: less than " +
                   std::to_string(options_.low_speed_bytes_per_second) + " bytes per second over the last " +
                   std::to_string(options_.low_speed_seconds) + " seconds"};
    if (outcome == Relay::Outcome::TimedOut || !shared->result)
      return Error{"error sending request for url (" + request.url + "): operation timed out"};
    return std::move(*shared->result);
  }

 private:
  // Where the request goes: a named proxy (given, or from the environment),
  // the user's Internet Settings, or direct.
  struct ProxyChoice {
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy, bypass;
    bool auto_proxy = false;
    std::wstring auto_config_url;
    ProxyEndpoint endpoint;
  };

  // WinHTTP keeps its codes' messages in its own module.
  static Error failure(const HttpRequest& request, std::string_view what) {
    return Error{"error sending request for url (" + request.url + "): " + std::string(what) + ": " +
                 module_error_text(L"winhttp.dll", GetLastError())};
  }
  static Error timed_out(const HttpRequest& request) {
    return Error{"error sending request for url (" + request.url + "): operation timed out"};
  }

  Result<HttpHead> exchange(const HttpRequest& request, const HttpHandlers& handlers,
                            std::chrono::steady_clock::time_point start, const std::shared_ptr<Relay>& relay) {
    const auto fail = [&](std::string_view what) { return failure(request, what); };
    if (auto r = check_request_url(request.url, options_.https_only); !r) return r.error();
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return fail("bad URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;

    auto choice = choose_proxy(request, https, host);
    if (!choice) return choice.error();
    Handle session;
    const std::wstring agent = widen(request.user_agent);
    session.h = WinHttpOpen(agent.c_str(), choice->access,
                            choice->proxy.empty() ? WINHTTP_NO_PROXY_NAME : choice->proxy.c_str(),
                            choice->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : choice->bypass.c_str(), 0);
    if (!session.h) return fail("cannot open a session");
    if (!set_timeouts(session.h, request, start)) return timed_out(request);

    Handle connection;
    connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
    if (!connection.h) return fail("cannot connect");
    Handle req;
    req.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) return fail("cannot open the request");
    // The caller may close it once it has given up; then it is not closed twice.
    if (!relay->watch_handle(req.h)) {
      req.h = nullptr;
      return timed_out(request);
    }
    struct Release {
      Handle& req;
      Relay& relay;
      ~Release() {
        if (!relay.release_handle()) req.h = nullptr;
      }
    } release{req, *relay};
    // WinHTTP itself follows no redirect from https to http under https_only;
    // the callback sees every hop it does follow.
    RedirectWatch watch{options_.https_only, std::nullopt};
    if (auto r = set_up_request(request, req.h, session.h, url, *choice, watch); !r) return r.error();
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out(request) : fail("cannot send the request");
    if (!WinHttpReceiveResponse(req.h, nullptr)) {
      if (watch.refused) return *watch.refused;
      return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out(request) : fail("no response");
    }
    if (watch.refused) return *watch.refused;

    HttpHead head = read_head(req.h);
    if (auto r = refuse_plain_redirect(req.h, url, head); !r) return r.error();
    bool want_body = true;
    if (handlers.on_head && (!relay->run([&] { want_body = handlers.on_head(head); }) || !want_body)) return head;
    if (auto r = read_body(request, req.h, handlers, start, *relay); !r) return r.error();
    return head;
  }

  // Without an explicit proxy, the environment decides when it names any
  // proxy; otherwise the user's Internet Settings do.
  Result<ProxyChoice> choose_proxy(const HttpRequest& request, bool https, const std::wstring& host) const {
    ProxyChoice choice;
    const auto environment = process_environment();
    if (options_.proxy) {
      auto named = proxy_endpoint(*options_.proxy, false);
      if (!named) return named.error();
      choice.endpoint = std::move(*named);
    } else if (environment_sets_proxies(environment)) {
      if (auto chosen = environment_proxy(https ? "https" : "http", narrow(host), environment)) {
        auto named = proxy_endpoint(chosen->url, true);
        if (!named)
          return Error{"error sending request for url (" + request.url + "): the proxy of " + chosen->variable + ": " +
                       named.message()};
        choice.endpoint = std::move(*named);
      }
    }
    if (!choice.endpoint.server.empty()) {
      choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      choice.proxy = widen(choice.endpoint.server);
    } else if (!options_.proxy && !environment_sets_proxies(environment)) {
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
      if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        if (ie.lpszProxy && *ie.lpszProxy) {
          choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
          choice.proxy = ie.lpszProxy;
          if (ie.lpszProxyBypass) choice.bypass = ie.lpszProxyBypass;
        }
        choice.auto_proxy = ie.fAutoDetect || ie.lpszAutoConfigUrl;
        if (ie.lpszAutoConfigUrl) choice.auto_config_url = ie.lpszAutoConfigUrl;
        for (auto* p : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
          if (p) GlobalFree(p);
      }
    }
    return choice;
  }

  // WinHTTP's own time-outs are per phase: the connect default, and no wait
  // longer than the low-speed window or what is left of the limit. False
  // once the limit has passed.
  bool set_timeouts(HINTERNET h, const HttpRequest& request, std::chrono::steady_clock::time_point start) const {
    uint64_t left = INT32_MAX;
    if (request.timeout_ms) {
      const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (uint64_t(used.count()) >= *request.timeout_ms) return false;
      left = std::min<uint64_t>(*request.timeout_ms - uint64_t(used.count()), INT32_MAX);
    }
    const int connect = int(std::min<uint64_t>(left, options_.connect_timeout_ms ? options_.connect_timeout_ms : left));
    const uint64_t window = options_.low_speed_seconds * 1000;
    const int wait = int(std::min<uint64_t>(left, window ? window : left));
    return WinHttpSetTimeouts(h, connect, connect, wait, wait) != FALSE;
  }

  // The redirect policy and its watch, the proxy's credentials and automatic
  // configuration, and the caller's headers.
  Result<void> set_up_request(const HttpRequest& request, HINTERNET req, HINTERNET session, const std::wstring& url,
                              const ProxyChoice& choice, RedirectWatch& watch) const {
    DWORD policy = options_.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                       : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    auto* watch_address = &watch;
    if (!WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &watch_address, sizeof watch_address) ||
        WinHttpSetStatusCallback(req, on_status, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return failure(request, "cannot watch redirects");
    const ProxyEndpoint& endpoint = choice.endpoint;
    if (!endpoint.username.empty() || !endpoint.password.empty()) {
      const std::wstring user = widen(endpoint.username), password = widen(endpoint.password);
      WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()), DWORD(user.size()));
      WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                       DWORD(password.size()));
    }
    if (choice.auto_proxy) {
      WINHTTP_AUTOPROXY_OPTIONS ap{};
      if (!choice.auto_config_url.empty()) {
        ap.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        ap.lpszAutoConfigUrl = choice.auto_config_url.c_str();
      } else {
        ap.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        ap.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      ap.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session, url.c_str(), &ap, &info)) {
        WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
        if (info.lpszProxy) GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      }
    }
    // Every pair is sent, a repeated name as often as it is given.
    std::wstring header_text;
    for (const auto& [name, value] : request.headers) header_text += widen(name) + L": " + widen(value) + L"\r\n";
    if (!header_text.empty() &&
        !WinHttpAddRequestHeaders(req, header_text.c_str(), DWORD(header_text.size()), WINHTTP_ADDREQ_FLAG_ADD))
      return failure(request, "cannot add the headers");
    return {};
  }

  // The status and the header lines of the response, by the one header-line rule.
  static HttpHead read_head(HINTERNET req) {
    HttpHead head;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = int(status);
    size = 0;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return head;
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
      return head;
    raw.resize(size / sizeof(wchar_t));
    const std::string text = narrow(raw);
    size_t begin = text.find("\r\n");  // after the status line
    while (begin != std::string::npos && begin + 2 < text.size()) {
      begin += 2;
      size_t end = text.find("\r\n", begin);
      const std::string_view line =
          std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (auto header = http::split_header_line(line))
        head.headers.emplace_back(std::string(header->name), std::string(header->value));
      begin = end;
    }
    return head;
  }

  // A redirect WinHTTP did not follow because of the policy is refused too.
  Result<void> refuse_plain_redirect(HINTERNET req, const std::wstring& url, const HttpHead& head) const {
    if (!options_.https_only || !is_redirect(head.status)) return {};
    for (const auto& [name, value] : head.headers) {
      if (name.size() != 8 || _strnicmp(name.c_str(), "location", 8) != 0) continue;
      DWORD url_size = 0;
      WinHttpQueryOption(req, WINHTTP_OPTION_URL, nullptr, &url_size);
      std::wstring current(url_size / sizeof(wchar_t) + 1, L'\0');
      if (!WinHttpQueryOption(req, WINHTTP_OPTION_URL, current.data(), &url_size)) current = url;
      current.resize(wcsnlen(current.c_str(), current.size()));
      auto base = url::parse(narrow(current));
      auto target = base ? url::parse(value, &*base) : url::parse(value);
      if (auto r = check_request_url(target ? std::string(target->href()) : value, true); !r) return r.error();
    }
    return {};
  }

  // The body's pieces to the caller's handler, on the caller's thread, until
  // the end, the handler's stop or the caller giving up.
  Result<void> read_body(const HttpRequest& request, HINTERNET req, const HttpHandlers& handlers,
                         std::chrono::steady_clock::time_point start, Relay& relay) const {
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      if (!set_timeouts(req, request, start)) return timed_out(request);
      DWORD got = 0;
      if (!WinHttpReadData(req, buffer.data(), DWORD(buffer.size()), &got))
        return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out(request)
                                                       : failure(request, "reading the body failed");
      if (got == 0) return {};
      bool more = true;
      if (handlers.on_piece && !relay.run([&] { more = handlers.on_piece({buffer.data(), got}); }, got)) return {};
      if (!more) return {};
    }
  }

  HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_system_http_client(const HttpClientOptions& options) {
  if (options.proxy) {
    if (auto endpoint = proxy_endpoint(*options.proxy, false); !endpoint) return endpoint.error();
  }
  return std::unique_ptr<HttpClient>(new WinHttpClient(options));
}

}  // namespace skelvane::update
