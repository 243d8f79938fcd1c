/*
 * Holds the parts of the HTTP interface that both clients share: the rule every request URL and
 * redirect target must pass, and the status text given with a reply.
 */
#include "update/http.h"

#include "platform/http/http_text.h"
#include "platform/url/url.h"

namespace skelvane::update {

Result<void> check_request_url(std::string_view text, bool https_only) {
  auto u = url::parse(text);
  if (!u) return Error{"error sending request: `" + std::string(text) + "` is not a URL: " + u.message()};
  // Credentials would travel in the clear to a proxy or into error texts.
  if (u->has_credentials()) return Error{"error sending request: refusing a URL that carries credentials"};
  if (https_only && u->scheme() != "https")
    return Error{"error sending request for url (" + u->href() +
                 "): refusing plain http: the updater uses https unless insecure transport is configured"};
  return {};
}

std::string reason_phrase(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  // An empty phrase from http::reason_phrase means a code it does not name, so callers never get
  // an empty string.
  return phrase.empty() ? "<unknown status code>" : std::string(phrase);
}

}  // namespace skelvane::update
