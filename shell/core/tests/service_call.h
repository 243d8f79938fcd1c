// Calls a bridge service as a page would and keeps what it answered by the
// time the handler returned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/core/services.h"

namespace skelvane::shell::testing_calls {

struct Answer {
  bool taken = false;     // the service took the operation
  bool answered = false;  // it answered before returning
  std::optional<bridge::Json> value;
  std::optional<bridge::Bytes> bytes;
  std::optional<std::string> error;
};

inline Answer call_service(const bridge::Service& service, std::string op,
                           bridge::CallBody body = bridge::Json::object(), std::string webview = "main") {
  auto answer = std::make_shared<Answer>();
  bridge::PageCall c;
  c.webview = {webview, webview, 1};
  c.cmd = std::move(op);
  c.body = std::move(body);
  c.responder = std::make_shared<bridge::Responder>([answer](bridge::PageCallReply r) {
    answer->answered = true;
    if (auto* j = std::get_if<bridge::ReplyJson>(&r)) answer->value = bridge::Json::parse(j->text);
    if (auto* b = std::get_if<bridge::ReplyBytes>(&r)) answer->bytes = b->bytes;
    if (auto* f = std::get_if<bridge::ReplyFailure>(&r)) answer->error = f->value.get<std::string>();
  });
  answer->taken = service.handler(c);
  return *answer;
}

}  // namespace skelvane::shell::testing_calls
