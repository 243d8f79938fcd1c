// libcurl client of the Linux build. Without an explicit proxy libcurl reads
// the proxy environment variables (http_proxy, https_proxy, all_proxy,
// no_proxy) itself.
#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>
#include <optional>

#include "platform/common/ascii.h"
#include "platform/http/http_text.h"
#include "update/http.h"

namespace skelvane::update {
namespace {

// Once per process; a library that failed to load or start says why here.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // call_once runs curl_global_init once even if several threads build clients at the same time;
  // the stored code makes every later call report the same failure.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Per-request state that all callbacks reach through their user pointers; it lives on get()'s
// stack, so it is valid only while curl_easy_perform runs.
struct Transfer {
  const HttpHandlers* handlers = nullptr;
  CURL* curl = nullptr;
  HttpHead head;
  bool head_delivered = false;
  bool skip_body = false;
  bool https_only = false;
  std::optional<Error> refused;  // a redirect to a URL that may not be requested

  // Runs at most once, from the first body piece or after the transfer, so on_head sees the status
  // curl reports then and only the headers of the final response.
  void deliver_head() {
    if (head_delivered) return;
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    head.status = int(code);
    if (handlers->on_head && !handlers->on_head(head)) skip_body = true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // curl passes one header line per call; returning anything other than size * count would abort
  // the transfer.
  std::string_view line(data, size * count);
  // Each response of a redirect chain starts anew with its status line.
  if (line.starts_with("HTTP/")) {
    // Dropping the earlier lines keeps a redirect's headers, such as a 302's Location, out of the
    // head of the response that follows it.
    t->head.headers.clear();
    return size * count;
  }
  if (auto header = http::split_header_line(line))
    t->head.headers.emplace_back(std::string(header->name), std::string(header->value));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->deliver_head();
  if (t->skip_body) return 0;  // ends the transfer; not an error for the caller
  if (t->handlers->on_piece && !t->handlers->on_piece({reinterpret_cast<const uint8_t*>(data), size * count})) {
    // A handler's stop takes the same path: the short return makes curl fail with
    // CURLE_WRITE_ERROR, and skip_body tells get() that the end was asked for.
    t->skip_body = true;
    return 0;
  }
  return size * count;
}

// The URL curl is about to request, redirects included, passes the rule.
bool allowed(Transfer* t) {
  // Once refused, every later call refuses too, and the first error is the one kept.
  if (t->refused) return false;
  char* url = nullptr;
  curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &url);
  if (auto r = check_request_url(url ? url : "", t->https_only); !r) {
    t->refused = r.error();
    return false;
  }
  return true;
}

// Before a new connection is made, and before each request on a new or
// reused one.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // CURL_SOCKET_BAD fails the connection; get() then reports the stored refusal instead of curl's
  // own error.
  if (!allowed(static_cast<Transfer*>(user))) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the socket from passing into programs started with exec.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}
int on_request(void* user, char*, char*, int, int) {
  return allowed(static_cast<Transfer*>(user)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    // The first URL is checked before any curl handle or list is made, so a refusal allocates
    // nothing.
    if (auto r = check_request_url(request.url, options_.https_only); !r) return r.error();
    CURL* curl = curl_easy_init();
    if (!curl) return Error{"error building the HTTP client: out of memory"};
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // curl adds "Accept: */*" by itself; the caller's headers decide.
    if (!has(request.headers, "accept")) headers = curl_slist_append(headers, "Accept:");
    if (!options_.resolve.empty()) resolve = curl_slist_append(resolve, options_.resolve.c_str());

    // Zeroed so that error[0] shows whether curl wrote a message.
    char error[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.handlers = &handlers;
    t.curl = curl;
    t.https_only = options_.https_only;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only http and https, for the first URL and for redirects; plain http is refused only by the
    // callbacks when https_only is set.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (options_.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy->c_str());
    if (request.timeout_ms) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(*request.timeout_ms));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout_ms));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(options_.low_speed_bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(options_.low_speed_seconds));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);

    const CURLcode rc = curl_easy_perform(curl);
    Result<HttpHead> result = Error{""};
    // A refusal comes first, since curl reports the aborted socket or request with a generic code
    // of its own.
    if (t.refused) {
      result = std::move(*t.refused);
    } else if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.skip_body)) {
      t.deliver_head();  // a response without a body
      result = std::move(t.head);
    } else {
      // curl's error buffer is more specific than the generic text for the code; its trailing
      // newlines are removed.
      std::string detail = error[0] ? error : curl_easy_strerror(rc);
      while (!detail.empty() && detail.back() == '\n') detail.pop_back();
      result = Error{"error sending request for url (" + request.url + "): " + detail};
    }
    // The lists must outlive curl_easy_perform, so they are freed only now.
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    return result;
  }

 private:
  // Header names compare without regard to case, so a caller's "Accept" also suppresses curl's
  // default.
  static bool has(const HttpHeaders& headers, std::string_view name) {
    for (const auto& h : headers)
      if (ascii_iequal(h.first, name)) return true;
    return false;
  }
  HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_system_http_client(const HttpClientOptions& options) {
  if (CURLcode init = global_init(); init != CURLE_OK)
    return Error{std::string("error building the HTTP client: ") + curl_easy_strerror(init)};
  // The proxy's scheme is checked when the client is built, so an unusable proxy fails here; one
  // without "://", such as "host:8080", has an empty scheme and is refused.
  if (options.proxy) {
    const std::string& p = *options.proxy;
    const size_t colon = p.find("://");
    const std::string scheme = colon == std::string::npos ? "" : p.substr(0, colon);
    if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
        scheme != "socks5h")
      return Error{"builder error: unknown proxy scheme in `" + p + "`"};
  }
  return std::unique_ptr<HttpClient>(new CurlClient(options));
}

}  // namespace skelvane::update
