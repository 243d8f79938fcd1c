// The one HTTP operation the updater needs: a GET whose body arrives as a
// stream of pieces. libcurl in the Linux build, WinHTTP in the Windows build.
// Certificates and host names are always verified; every URL of a redirect
// chain passes check_request_url before a request goes to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/limits.h"
#include "platform/common/result.h"

namespace skelvane::update {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // A proxy for every scheme; none: the user's proxy settings.
  std::optional<std::string> proxy;
  // Plain http is refused, for the first URL and for every redirect.
  bool https_only = false;
  // Test hooks: a CA file trusted in place of the system's roots, and a
  // host:port:address entry that sends a host name to a loopback server.
  std::string ca_file;
  std::string resolve;
  // Every request, beside its own time limit: the connection is made within
  // connect_timeout_ms, and fewer than low_speed_bytes_per_second on average
  // over any low_speed_seconds (the wait for the head included) fail it.
  uint64_t connect_timeout_ms = limits::kUpdateConnectTimeoutMs;
  uint64_t low_speed_bytes_per_second = limits::kUpdateLowSpeedBytesPerSecond;
  uint64_t low_speed_seconds = limits::kUpdateLowSpeedSeconds;
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  std::string user_agent;
  std::optional<uint64_t> timeout_ms;  // total time limit
};

struct HttpHead {
  int status = 0;
  HttpHeaders headers;  // names as the server wrote them, in order
};

struct HttpHandlers {
  // Called once, before any piece. Returning false skips the body.
  std::function<bool(const HttpHead&)> on_head;
  // Returning false ends the transfer; get() then gives the head.
  std::function<bool(std::span<const uint8_t>)> on_piece;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Fails on transport, TLS and time-limit errors; any status is a success.
  virtual Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) = 0;
};

// A fresh client for each request; fails for a proxy the client cannot use.
using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>(const HttpClientOptions&)>;
Result<std::unique_ptr<HttpClient>> make_system_http_client(const HttpClientOptions& options);

// Whether a URL may be requested: never one that carries credentials, and
// only an https one when `https_only`. The error is the whole request error.
Result<void> check_request_url(std::string_view url, bool https_only);

// The standard reason phrase of a status, or "<unknown status code>".
std::string reason_phrase(int status);

}  // namespace skelvane::update
