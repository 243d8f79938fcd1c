// The reader of the texts the bridge's sending half posts: a call message as
// a JSON object or array, checked member by member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/call.h"
#include "bridge/core/host.h"
#include "platform/common/result.h"

namespace skelvane::bridge {

// One posted call as read.
struct PostedMessage {
  std::string cmd;
  uint32_t callback = 0;
  uint32_t error = 0;
  Json payload;
  std::vector<HttpHeader> headers;
  bool blocked = false;
  std::string key;
  std::string document;
};

// The message's members; without `whole` only what the key test and the
// admission need (the payload and options are checked, not kept).
Result<PostedMessage> read_posted_message(std::string_view text, bool whole);

// The document a posted text names where the sending half put it, at the
// end: `,"<member>":"<text>"}`. Read without the JSON reader, so that the
// error of a message that does not parse reaches its own document alone.
std::string posted_document(std::string_view text);

}  // namespace skelvane::bridge
