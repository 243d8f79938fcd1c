/*
 * Sends channel messages into one document of a web view as callback scripts. Bodies too large to
 * inline are parked in ChannelDataQueue and fetched by the page. send_body numbers each message
 * from a shared counter, inlines small JSON or bytes, and otherwise stores the body and sends a
 * script that calls the fetch command. handle_channel_fetch then takes the body by label, document
 * and id and answers with it. When the last Channel copy drops its State, the destructor sends the
 * end message.
 */
#include "bridge/core/channel.h"

#include <algorithm>

#include "bridge/core/reply.h"
#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"

namespace skelvane::bridge {

std::optional<uint32_t> ChannelDataQueue::store(BridgeHost& host, const WebViewInfo& owner, std::string_view document,
                                                StoredBody body) {
  std::lock_guard lock(mutex_);
  auto live = host.find_webview(owner.label);
  // The body is stored only while the host's web view under this label still equals owner and
  // still delivers to the document, so nothing piles up for a target that could never fetch it.
  if (!live || *live != owner || !host.delivers_to(owner, document)) return std::nullopt;
  auto it = records_.find(owner.label);
  if (it == records_.end()) it = records_.emplace(owner.label, Record{}).first;
  Record& record = it->second;
  uint32_t id = record.next_id;
  // Ids still stored after the counter wrapped are skipped; at most 2^32
  // bodies could be stored, so this ends.
  while (record.bodies.count(id)) ++id;
  // Unsigned addition wraps 0xFFFFFFFF to 0. For example, with next_id 5 and ids 5 and 6 still
  // stored, the body gets id 7 and next_id becomes 8.
  record.next_id = id + 1;
  record.bodies.emplace(id, Stored{std::string(document), std::move(body)});
  return id;
}

std::optional<StoredBody> ChannelDataQueue::take(std::string_view label, std::string_view document, uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  auto body = it->second.bodies.find(id);
  // A body stored for another document of the same web view is not handed out and stays stored.
  if (body == it->second.bodies.end() || body->second.document != document) return std::nullopt;
  StoredBody out = std::move(body->second.body);
  it->second.bodies.erase(body);
  return out;
}

void ChannelDataQueue::remove_label(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it != records_.end()) records_.erase(it);
}

void ChannelDataQueue::remove_documents(std::string_view label, const std::vector<std::string>& documents) {
  if (documents.empty()) return;
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return;
  std::erase_if(it->second.bodies, [&](const auto& entry) {
    return std::find(documents.begin(), documents.end(), entry.second.document) != documents.end();
  });
}

size_t ChannelDataQueue::stored_count(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  return it == records_.end() ? 0 : it->second.bodies.size();
}

void ChannelDataQueue::set_next_id(std::string_view label, uint32_t next) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) it = records_.emplace(std::string(label), Record{}).first;
  it->second.next_id = next;
}

// `deliver` is pasted in as raw JavaScript. The id travels as a decimal string in the channel id
// header, which handle_channel_fetch parses back.
std::string stored_fetch_script(uint32_t data_id, std::string_view deliver) {
  const std::string b = runtime_call_expression();
  return b + ".invoke(" + json_quote(names::kChannelFetchCommand) + ", null, { headers: { " +
         json_quote(names::kChannelIdHeader) + ": " + json_quote(std::to_string(data_id)) +
         " } }).then((response) => { " + std::string(deliver) + " }).catch(console.error);";
}

Channel::Channel(BridgeHost& host, ChannelDataQueue& queue, WebViewInfo webview, uint32_t callback_id,
                 std::string document)
    : state_(std::make_shared<State>(host, queue, std::move(webview), callback_id, std::move(document))) {}

Channel::State::~State() {
  // counter holds how many indices were handed out, so the end index is one past the last message:
  // three sends give indices 0, 1, 2 and end index 3. The evaluation result is ignored because a
  // destructor cannot report it.
  const std::string script = runtime_call_expression() + ".runCallback(" + std::to_string(callback_id) +
                             ", { end: true, index: " + std::to_string(counter.load()) + " })";
  (void)host.evaluate_in_document(webview, document, script);
}

Result<void> Channel::send_json_text(std::string json_text) { return send_body(ReplyJson{std::move(json_text)}); }
Result<void> Channel::send_bytes(Bytes bytes) { return send_body(ReplyBytes{std::move(bytes)}); }

Result<void> Channel::send_body(StoredBody body) {
  // fetch_add gives each concurrent send a distinct index. The index is used up even when delivery
  // later fails or the body is dropped.
  const uint64_t index = state_->counter.fetch_add(1);
  const std::string call = runtime_call_expression() + ".runCallback(" + std::to_string(state_->callback_id) + ", ";
  const std::string idx = std::to_string(index);
  State& s = *state_;
  // Both limits are inclusive: 8191 bytes of JSON text or 1023 raw bytes still go inline, and one
  // byte more goes through the queue.
  if (auto* json = std::get_if<ReplyJson>(&body); json && json->text.size() <= kMaxInlineJson) {
    return s.host.evaluate_in_document(s.webview, s.document,
                                       call + "{ message: " + json_expression(json->text) + ", index: " + idx + " })");
  }
  if (auto* raw = std::get_if<ReplyBytes>(&body); raw && raw->bytes.size() <= kMaxInlineBytes) {
    return s.host.evaluate_in_document(
        s.webview, s.document,
        call + "{ message: new Uint8Array(" + json_byte_array(raw->bytes) + ").buffer, index: " + idx + " })");
  }
  auto id = s.queue.store(s.host, s.webview, s.document, std::move(body));
  if (!id) return {};  // the channel's web view is gone: nothing to deliver to
  // The fetched response goes to the same callback with this message's index, so stored and inline
  // messages share one numbering.
  return s.host.evaluate_in_document(s.webview, s.document,
                                     stored_fetch_script(*id, call + "{ message: response, index: " + idx + " });"));
}

std::optional<uint32_t> parse_channel_value(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return parse_u32(text.substr(prefix.size()));
}

Result<Channel> read_channel_argument(std::string_view command, std::string_view key, const PageCall& call,
                                      BridgeHost& host, ChannelDataQueue& queue) {
  auto text = read_argument<std::string>(command, key, call.body);
  if (!text.ok()) return text.error();
  auto id = parse_channel_value(*text);
  if (!id) {
    return Error{"invalid channel value `" + *text + "`, expected a string in the `__CHANNEL__:ID` format"};
  }
  // The channel is bound to the calling web view and document, so its messages reach only the page
  // that passed it.
  return Channel(host, queue, call.webview, *id, call.document);
}

bool handle_channel_fetch(ChannelDataQueue& queue, PageCall& call) {
  // False means the call is not the fetch operation and must be routed elsewhere; true means the
  // call has been answered.
  if (call.cmd != names::kChannelFetchOperation) return false;
  const std::string* header = call.header(names::kChannelIdHeader);
  std::optional<uint32_t> id;
  // A header value that is not visible ASCII gets the same refusal as a missing header.
  if (header && is_visible_ascii(*header)) id = parse_u32(*header);
  if (!id) {
    call.reject("missing channel id header");
    return true;
  }
  // The key is the caller's own label and document, so a page cannot fetch another page's body.
  // Each body is handed out once; fetching the same id again gives "data not found".
  auto body = queue.take(call.webview.label, call.document, *id);
  if (!body) {
    call.reject("data not found");
    return true;
  }
  // StoredBody holds only ReplyJson or ReplyBytes, so std::get in the else branch cannot throw.
  if (auto* json = std::get_if<ReplyJson>(&*body)) {
    call.reply(std::move(*json));
  } else {
    call.reply(std::move(std::get<ReplyBytes>(*body)));
  }
  return true;
}

}  // namespace skelvane::bridge
