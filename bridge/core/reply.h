// The reply forms: HTTP responses of the "ipc" protocol and the scripts that
// answer posted-message calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/core/call.h"
#include "bridge/core/channel.h"
#include "bridge/core/host.h"

namespace skelvane::bridge {

// Inline JSON longer than this that starts with "{" or "[" goes through
// JSON.parse of a quoted text, which engines parse faster than a literal.
inline constexpr size_t kJsonParseThreshold = 10240;
inline constexpr size_t kMaxScriptLiteral = 1073741822;

// A JSON text as a script expression whose members are all own members: an
// object literal takes a member "__proto__" for its prototype, so such a text
// (or one with escapes that could spell the name) goes through JSON.parse of
// a quoted text, as do containers over kJsonParseThreshold.
std::string json_expression(std::string_view json_text);

ProtocolResponse build_protocol_reply(const PageCallReply& reply);
// Access-control headers that every response of the protocol carries.
void add_protocol_reply_headers(ProtocolResponse& response);
// A refusal of the protocol handler: status, text/plain, the text.
ProtocolResponse protocol_refusal(int status, std::string_view text);

// runCallback(<id>, <data expression>).
std::string format_page_callback(uint32_t id, std::string_view json_text);

// Everything answer_by_script needs to know about the call it answers.
struct ScriptReplyTarget {
  WebViewInfo webview;
  uint32_t callback = 0;
  uint32_t error = 0;
  bool stored_delivery = true;  // not the fetch call, and the page did not report blocked requests
  std::string document;         // the calling document: the reply runs there alone
};

// The script that delivers the reply, or none when a stored body had to be
// discarded (its web view is gone or replaced).
std::optional<std::string> reply_script(BridgeHost& host, ChannelDataQueue& queue, const ScriptReplyTarget& target,
                                        PageCallReply reply);
// reply_script, evaluated in the calling web view (an undeliverable script is dropped).
void answer_by_script(BridgeHost& host, ChannelDataQueue& queue, const ScriptReplyTarget& target, PageCallReply reply);

}  // namespace skelvane::bridge
