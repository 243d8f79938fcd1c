/*
 * Recognises the client's own origin and the bridge's address from parsed URLs, builds the fixed
 * 404 and 500 answers, and reads a body up to a bound.
 */
#include "shell/core/page_requests.h"

#include <algorithm>

#include "bridge/admission/admission.h"
#include "bridge/core/reply.h"
#include "platform/url/url.h"
#include "shell/core/own_page.h"

namespace skelvane::shell {

bool is_own_origin_address(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed.ok() && parsed->host_kind() == url::HostKind::Domain && bridge::is_own_origin_host(parsed->hostname());
}

bool is_bridge_address(std::string_view address, std::string_view scheme_and_host) {
  auto parsed = url::parse(address);
  if (!parsed.ok() || !parsed->username().empty() || !parsed->password().empty() || !parsed->port().empty()) {
    return false;
  }
  const std::string_view scheme = parsed->scheme();
  return scheme_and_host.size() == scheme.size() + 3 + parsed->hostname().size() &&
         scheme_and_host.starts_with(scheme) && scheme_and_host.substr(scheme.size(), 3) == "://" &&
         scheme_and_host.ends_with(parsed->hostname());
}

bridge::ProtocolResponse own_origin_response() {
  const std::string text = own_page("404", {"There is no page at this address."});
  bridge::ProtocolResponse r;
  r.status = 404;
  r.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  // Only inline styles may apply, and nothing may be fetched or run, so the 404 page stays inert.
  r.headers.push_back({"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"});
  r.headers.push_back({"Cache-Control", "no-store"});
  r.body.assign(text.begin(), text.end());
  return r;
}

bridge::ProtocolResponse dropped_call_response() {
  bridge::ProtocolResponse r;
  r.status = 500;
  bridge::add_protocol_reply_headers(r);
  return r;
}

std::vector<uint8_t> read_bounded_body(const BodyReader& read, size_t bound) {
  std::vector<uint8_t> out;
  if (!read) return out;
  uint8_t buffer[65536];
  while (out.size() <= bound) {
    const size_t want = std::min(sizeof buffer, bound + 1 - out.size());
    const size_t n = std::min(read(buffer, want), want);
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace skelvane::shell
