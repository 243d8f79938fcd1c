// Channels (ordered messages from native code to a page callback) and
// channel_data_queue, the store of bodies too large to travel in a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/core/args.h"
#include "bridge/core/call.h"
#include "bridge/core/host.h"

namespace skelvane::bridge {

// Bodies larger than these never go into a script.
inline constexpr size_t kMaxInlineJson = 8191;   // bytes of JSON text
inline constexpr size_t kMaxInlineBytes = 1023;  // raw bytes

using StoredBody = std::variant<ReplyJson, ReplyBytes>;

class ChannelDataQueue {
 public:
  // Stores the body for `document` of `owner` while the host's live web view
  // of that label is `owner` itself and the host still delivers to that
  // document; otherwise discards it and gives none.
  std::optional<uint32_t> store(BridgeHost& host, const WebViewInfo& owner, std::string_view document, StoredBody body);
  // Removes and gives the body stored under the id for the label, when it
  // was stored for this document.
  std::optional<StoredBody> take(std::string_view label, std::string_view document, uint32_t id);
  // The web view is gone: its unfetched bodies go with it.
  void remove_label(std::string_view label);
  // These documents of the web view have ended: their bodies go.
  void remove_documents(std::string_view label, const std::vector<std::string>& documents);

  size_t stored_count(std::string_view label) const;
  void set_next_id(std::string_view label, uint32_t next);  // for tests of the wrap

 private:
  struct Stored {
    std::string document;
    StoredBody body;
  };
  struct Record {
    uint32_t next_id = 0;
    std::map<uint32_t, Stored> bodies;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Record, std::less<>> records_;
};

// The page's script that fetches a stored body and hands it on.
// `deliver` is the JS expression run with `response` bound to the body.
std::string stored_fetch_script(uint32_t data_id, std::string_view deliver);

class Channel {
 public:
  // Every message goes to `document` of the web view alone.
  Channel(BridgeHost& host, ChannelDataQueue& queue, WebViewInfo webview, uint32_t callback_id,
          std::string document = {});

  uint32_t id() const { return state_->callback_id; }
  const WebViewInfo& webview() const { return state_->webview; }
  const std::string& document() const { return state_->document; }

  // One message; its index comes from the channel's atomic counter.
  Result<void> send_json_text(std::string json_text);
  Result<void> send(const Json& value) { return send_json_text(dump_json(value)); }
  Result<void> send_bytes(Bytes bytes);

 private:
  struct State {
    BridgeHost& host;
    ChannelDataQueue& queue;
    WebViewInfo webview;
    uint32_t callback_id;
    std::string document;
    std::atomic<uint64_t> counter{0};
    State(BridgeHost& h, ChannelDataQueue& q, WebViewInfo w, uint32_t id, std::string d)
        : host(h), queue(q), webview(std::move(w)), callback_id(id), document(std::move(d)) {}
    // The last handle is gone: the end message, once.
    ~State();
  };
  Result<void> send_body(StoredBody body);
  std::shared_ptr<State> state_;
};

// "__CHANNEL__:<u32>", an optional "+" before the digits.
std::optional<uint32_t> parse_channel_value(std::string_view text);

// Reads a channel argument bound to the calling web view.
Result<Channel> read_channel_argument(std::string_view command, std::string_view key, const PageCall& call,
                                      BridgeHost& host, ChannelDataQueue& queue);

// The channel service's call: only the operation "fetch" is taken.
bool handle_channel_fetch(ChannelDataQueue& queue, PageCall& call);

}  // namespace skelvane::bridge
