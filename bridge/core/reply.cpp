/*
 * Builds the two forms a call's answer takes: HTTP responses for the protocol handler and scripts
 * evaluated in the calling document. build_protocol_reply and protocol_refusal both finish through
 * add_protocol_reply_headers, so each protocol response carries the access-control headers. On the
 * script path, reply_script chooses between an inline runCallback expression and a body stored in
 * the channel queue for the page to fetch, and answer_by_script evaluates that script in the
 * calling document. json_expression decides, for each inline JSON text, whether it is emitted as a
 * literal or wrapped in JSON.parse.
 */
#include "bridge/core/reply.h"

#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"

namespace skelvane::bridge {

namespace {
Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The empty check comes first, so an empty text is false and text[0] is never read past the end.
bool starts_container(std::string_view text) { return !text.empty() && (text[0] == '{' || text[0] == '['); }
}  // namespace

void add_protocol_reply_headers(ProtocolResponse& response) {
  response.headers.push_back({"Access-Control-Allow-Origin", "*"});
  // Exposing the response header lets page script reading a cross-origin response see whether the
  // call succeeded.
  response.headers.push_back({"Access-Control-Expose-Headers", std::string(names::kResponseHeader)});
}

ProtocolResponse build_protocol_reply(const PageCallReply& reply) {
  ProtocolResponse r;
  // The status stays 200 even for a failure; the "ok" or "error" value of the response header is
  // what tells them apart.
  r.status = 200;
  if (auto* json = std::get_if<ReplyJson>(&reply)) {
    r.headers.push_back({std::string(names::kResponseHeader), "ok"});
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = to_bytes(json->text);
  } else if (auto* raw = std::get_if<ReplyBytes>(&reply)) {
    r.headers.push_back({std::string(names::kResponseHeader), "ok"});
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    r.body = raw->bytes;
  } else {
    r.headers.push_back({std::string(names::kResponseHeader), "error"});
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = to_bytes(dump_json(std::get<ReplyFailure>(reply).value));
  }
  add_protocol_reply_headers(r);
  return r;
}

ProtocolResponse protocol_refusal(int status, std::string_view text) {
  ProtocolResponse r;
  r.status = status;
  r.headers.push_back({"Content-Type", "text/plain"});
  r.body = to_bytes(text);
  add_protocol_reply_headers(r);
  return r;
}

std::string json_expression(std::string_view json_text) {
  const bool may_name_proto =
      json_text.find("__proto__") != std::string_view::npos || json_text.find("\\u") != std::string_view::npos;
  if (starts_container(json_text) && (json_text.size() > kJsonParseThreshold || may_name_proto)) {
    std::string parse = "JSON.parse('";
    // The reserve covers one escape per eight characters, plus room for the wrapper text.
    parse.reserve(json_text.size() + json_text.size() / 8 + 16);
    for (char c : json_text) {
      // Backslashes and single quotes are escaped so the JSON survives inside the single-quoted
      // script string.
      if (c == '\\' || c == '\'') parse.push_back('\\');
      parse.push_back(c);
    }
    parse += "')";
    // A quoted form that reaches kMaxScriptLiteral is dropped, and the plain text is used instead.
    if (parse.size() < kMaxScriptLiteral) return parse;
  }
  // Scalars, small containers without the flagged substrings, and oversize quoted forms all come
  // back unchanged.
  return std::string(json_text);
}

std::string format_page_callback(uint32_t id, std::string_view json_text) {
  // For example, id 7 and text "null" give window["<bridge global>"].runCallback(7, null).
  return runtime_call_expression() + ".runCallback(" + std::to_string(id) + ", " + json_expression(json_text) + ")";
}

namespace {

// send_reply_body: small bodies inline, larger ones stored and fetched.
std::optional<std::string> send_reply_body(BridgeHost& host, ChannelDataQueue& queue, const WebViewInfo& webview,
                                           std::string_view document, uint32_t id, StoredBody body) {
  // Both inline forms close this prefix themselves; the stored form closes it with "response);"
  // once the fetch completes.
  const std::string call = runtime_call_expression() + ".runCallback(" + std::to_string(id) + ", ";
  if (auto* json = std::get_if<ReplyJson>(&body); json && json->text.size() <= kMaxInlineJson) {
    return call + json_expression(json->text) + ")";
  }
  if (auto* raw = std::get_if<ReplyBytes>(&body); raw && raw->bytes.size() <= kMaxInlineBytes) {
    // Bytes become a Uint8Array built from the number array, and its ArrayBuffer is what the
    // callback receives.
    return call + "new Uint8Array(" + json_byte_array(raw->bytes) + ").buffer)";
  }
  // Bodies over the inline limits are stored for this web view and document. A store that returns
  // no id yields no script at all.
  auto data_id = queue.store(host, webview, document, std::move(body));
  if (!data_id) return std::nullopt;
  // stored_fetch_script receives the data id and the callback text to run on the fetched value,
  // which it names response.
  return stored_fetch_script(*data_id, call + "response);");
}

}  // namespace

std::optional<std::string> reply_script(BridgeHost& host, ChannelDataQueue& queue, const ScriptReplyTarget& target,
                                        PageCallReply reply) {
  if (auto* failure = std::get_if<ReplyFailure>(&reply)) {
    // Failures always go inline to the error callback and are never stored, whatever
    // stored_delivery says.
    return format_page_callback(target.error, dump_json(failure->value));
  }
  if (auto* json = std::get_if<ReplyJson>(&reply)) {
    // Only container JSON can be stored; a scalar such as "42" stays inline even when stored
    // delivery is on.
    if (target.stored_delivery && starts_container(json->text)) {
      return send_reply_body(host, queue, target.webview, target.document, target.callback, std::move(*json));
    }
    return format_page_callback(target.callback, json->text);
  }
  auto& raw = std::get<ReplyBytes>(reply);
  if (target.stored_delivery) {
    return send_reply_body(host, queue, target.webview, target.document, target.callback, std::move(raw));
  }
  // Without stored delivery, bytes reach the callback as a plain JSON array of numbers.
  return format_page_callback(target.callback, json_byte_array(raw.bytes));
}

void answer_by_script(BridgeHost& host, ChannelDataQueue& queue, const ScriptReplyTarget& target, PageCallReply reply) {
  auto script = reply_script(host, queue, target, std::move(reply));
  // The result of the evaluation is ignored, and a nullopt script means nothing is evaluated.
  if (script) (void)host.evaluate_in_document(target.webview, target.document, std::move(*script));
}

}  // namespace skelvane::bridge
