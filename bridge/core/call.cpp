/*
 * Builds the replies a page call can carry and passes each one to the transport's sink through a
 * Responder that lets only the first answer through. PageCall's resolve, resolve_bytes and reject
 * all go through reply, so each of them follows that once-only rule.
 */
#include "bridge/core/call.h"

#include "bridge/core/text.h"
#include "platform/common/ascii.h"

namespace skelvane::bridge {

// Indent -1 gives single-line text, ensure_ascii false keeps non-ASCII characters as UTF-8, and
// the replace handler substitutes invalid UTF-8 instead of throwing.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

PageCallReply reply_json(const Json& value) { return ReplyJson{dump_json(value)}; }

PageCallReply reply_failure(std::string text) { return ReplyFailure{Json(std::move(text))}; }

bool Responder::answer(PageCallReply reply) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    sink = std::move(sink_);
    sink_ = nullptr;
  }
  // The sink runs outside the lock, so a sink that answers again or asks answered() cannot
  // deadlock; that second answer finds sink_ empty and returns false.
  sink(std::move(reply));
  return true;
}

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return !sink_;
}

bool PageCall::reply(PageCallReply r) const { return responder && responder->answer(std::move(r)); }
bool PageCall::resolve(const Json& value) const { return reply(reply_json(value)); }
bool PageCall::resolve_bytes(Bytes bytes) const { return reply(ReplyBytes{std::move(bytes)}); }
bool PageCall::reject(std::string text) const { return reply(reply_failure(std::move(text))); }

const std::string* PageCall::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace skelvane::bridge
