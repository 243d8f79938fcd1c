// One page call from arrival to its one answer.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/core/host.h"
#include "platform/url/url.h"

namespace skelvane::bridge {

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// The argument body of a call: a JSON value, or raw bytes.
using CallBody = std::variant<Json, Bytes>;

// The one answer of a call.
struct ReplyJson {
  std::string text;  // JSON text of the success value
};
struct ReplyBytes {
  Bytes bytes;
};
struct ReplyFailure {
  Json value;  // refusals and command errors: a JSON string
};
using PageCallReply = std::variant<ReplyJson, ReplyBytes, ReplyFailure>;

// JSON text of a value; text that is not UTF-8 is replaced, never thrown on.
std::string dump_json(const Json& value);

PageCallReply reply_json(const Json& value);
PageCallReply reply_failure(std::string text);

// The transport's way back. The first answer takes the sink out under the
// lock, so a call is answered at most once whatever thread answers.
class Responder {
 public:
  using Sink = std::function<void(PageCallReply)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  // False when the call was answered already.
  bool answer(PageCallReply reply);
  bool answered() const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
};

struct PageCall {
  WebViewInfo webview;  // the calling web view and its window
  std::string cmd;      // full call name; the operation once routed to a service
  uint32_t callback = 0;
  uint32_t error = 0;
  url::Url page_url;  // as the host reported it (Origin header / posting document)
  std::vector<HttpHeader> headers;
  CallBody body = Json::object();
  std::string key;
  // The calling document as its sending half named it ("" for none): what
  // the call leaves behind for the page (scripts, stored bodies, channels,
  // listeners) belongs to that document alone.
  std::string document;
  bool custom_protocol_ipc_blocked = false;
  // The grants that admitted the call (the admission rule's own list type);
  // empty for a call routed without grants.
  std::any grants;
  std::shared_ptr<Responder> responder;

  // Answers through the responder; false when already answered or none.
  bool resolve(const Json& value) const;
  bool resolve_bytes(Bytes bytes) const;
  bool reject(std::string text) const;
  bool reply(PageCallReply r) const;

  const std::string* header(std::string_view name) const;
};

}  // namespace skelvane::bridge
