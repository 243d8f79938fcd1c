// WinHTTP client of the Windows build. Without an explicit proxy it follows
// the user's Internet Settings (WinHttpGetIEProxyConfigForCurrentUser): a
// fixed proxy with its bypass list, or the automatic configuration.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/url/url.h"
#include "update/http.h"

namespace skelvane::update {
namespace {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string winhttp_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? narrow({buffer, n}) : "WinHTTP error";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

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

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    const auto fail = [&](std::string_view what) {
      return Error{"error sending request for url (" + request.url + "): " + std::string(what) + ": " +
                   winhttp_message(GetLastError())};
    };
    if (auto r = check_request_url(request.url, options_.https_only); !r) return r.error();
    const auto start = std::chrono::steady_clock::now();
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return fail("bad URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    Handle session;
    const std::wstring agent = widen(request.user_agent);
    std::wstring proxy, bypass;
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    bool auto_proxy = false;
    std::wstring auto_config_url;
    if (options_.proxy) {
      access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      // WinHTTP takes "scheme://host:port" without a path.
      std::string_view p = *options_.proxy;
      const size_t host_at = p.find("://");
      const size_t slash = p.find('/', host_at == std::string_view::npos ? 0 : host_at + 3);
      proxy = widen(p.substr(0, slash));
    } else {
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
      if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        if (ie.lpszProxy && *ie.lpszProxy) {
          access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
          proxy = ie.lpszProxy;
          if (ie.lpszProxyBypass) bypass = ie.lpszProxyBypass;
        }
        auto_proxy = ie.fAutoDetect || ie.lpszAutoConfigUrl;
        if (ie.lpszAutoConfigUrl) auto_config_url = ie.lpszAutoConfigUrl;
        for (auto* p : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
          if (p) GlobalFree(p);
      }
    }
    session.h = WinHttpOpen(agent.c_str(), access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                            bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
    if (!session.h) return fail("cannot open a session");
    auto set_timeouts = [&](HINTERNET h) -> bool {
      if (!request.timeout_ms) return true;
      const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (uint64_t(used.count()) >= *request.timeout_ms) return false;
      const int left = int(std::min<uint64_t>(*request.timeout_ms - uint64_t(used.count()), INT32_MAX));
      return WinHttpSetTimeouts(h, left, left, left, left) != FALSE;
    };
    const auto timed_out = [&] { return Error{"error sending request for url (" + request.url + "): operation timed out"}; };
    if (!set_timeouts(session.h)) return timed_out();

    Handle connection;
    connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
    if (!connection.h) return fail("cannot connect");
    Handle req;
    req.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) return fail("cannot open the request");
    // WinHTTP itself follows no redirect from https to http under https_only;
    // the callback sees every hop it does follow.
    RedirectWatch watch{options_.https_only, std::nullopt};
    DWORD policy = options_.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                       : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    auto* watch_address = &watch;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &watch_address, sizeof watch_address) ||
        WinHttpSetStatusCallback(req.h, on_status, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return fail("cannot watch redirects");
    if (auto_proxy && !options_.proxy) {
      WINHTTP_AUTOPROXY_OPTIONS ap{};
      if (!auto_config_url.empty()) {
        ap.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        ap.lpszAutoConfigUrl = auto_config_url.c_str();
      } else {
        ap.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        ap.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      ap.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session.h, url.c_str(), &ap, &info)) {
        WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY, &info, sizeof info);
        if (info.lpszProxy) GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      }
    }
    // Every pair is sent, a repeated name as often as it is given.
    std::wstring header_text;
    for (const auto& [name, value] : request.headers) header_text += widen(name) + L": " + widen(value) + L"\r\n";
    if (!header_text.empty() &&
        !WinHttpAddRequestHeaders(req.h, header_text.c_str(), DWORD(header_text.size()), WINHTTP_ADDREQ_FLAG_ADD))
      return fail("cannot add the headers");
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out() : fail("cannot send the request");
    if (!WinHttpReceiveResponse(req.h, nullptr)) {
      if (watch.refused) return *watch.refused;
      return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out() : fail("no response");
    }
    if (watch.refused) return *watch.refused;

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = int(status);
    size = 0;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size > 0) {
      std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(size / sizeof(wchar_t));
        const std::string text = narrow(raw);
        size_t begin = text.find("\r\n");  // after the status line
        while (begin != std::string::npos && begin + 2 < text.size()) {
          begin += 2;
          size_t end = text.find("\r\n", begin);
          std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
          const size_t colon = line.find(':');
          if (colon != std::string::npos && colon > 0) {
            size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            head.headers.emplace_back(line.substr(0, colon), line.substr(v));
          }
          begin = end;
        }
      }
    }
    // A redirect WinHTTP did not follow because of the policy is refused too.
    if (options_.https_only && is_redirect(head.status)) {
      for (const auto& [name, value] : head.headers) {
        if (name.size() != 8 || _strnicmp(name.c_str(), "location", 8) != 0) continue;
        DWORD url_size = 0;
        WinHttpQueryOption(req.h, WINHTTP_OPTION_URL, nullptr, &url_size);
        std::wstring current(url_size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryOption(req.h, WINHTTP_OPTION_URL, current.data(), &url_size)) current = url;
        current.resize(wcsnlen(current.c_str(), current.size()));
        auto base = url::parse(narrow(current));
        auto target = base ? url::parse(value, &*base) : url::parse(value);
        if (auto r = check_request_url(target ? std::string(target->href()) : value, true); !r) return r.error();
      }
    }
    if (handlers.on_head && !handlers.on_head(head)) return head;

    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      if (!set_timeouts(req.h)) return timed_out();
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer.data(), DWORD(buffer.size()), &got))
        return GetLastError() == ERROR_WINHTTP_TIMEOUT ? timed_out() : fail("reading the body failed");
      if (got == 0) break;
      if (handlers.on_piece && !handlers.on_piece({buffer.data(), got})) break;
    }
    return head;
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_system_http_client(const HttpClientOptions& options) {
  if (options.proxy) {
    const std::string& p = *options.proxy;
    const size_t colon = p.find("://");
    const std::string scheme = colon == std::string::npos ? "" : p.substr(0, colon);
    if (scheme != "http" && scheme != "https")
      return Error{"builder error: unknown proxy scheme in `" + p + "`"};
  }
  return std::unique_ptr<HttpClient>(new WinHttpClient(options));
}

}  // namespace skelvane::update
