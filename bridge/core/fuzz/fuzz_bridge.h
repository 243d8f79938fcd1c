// A bridge over a host in memory for the fuzz programs: two web views, every
// call admitted, the event, path and channel services and one service that
// reads arguments of every kind. "@K" in an input stands for the page-call
// key, so inputs can reach what lies behind the key check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/core/args.h"
#include "bridge/core/bridge.h"
#include "bridge/core/events.h"

namespace skelvane::bridge::fuzz {

inline constexpr std::string_view kPageCallKey = "0123456789abcdefghij";

class MemoryHost : public BridgeHost {
 public:
  std::optional<WebViewInfo> find_webview(std::string_view label) override {
    if (label == "main") return WebViewInfo{"main", "main", 1};
    if (label == "game") return WebViewInfo{"game", "game", 2};
    return std::nullopt;
  }
  std::vector<WebViewInfo> webviews() override { return {*find_webview("main"), *find_webview("game")}; }
  Result<void> evaluate_script(const WebViewInfo&, std::string script) override {
    scripts += script.size();
    return {};
  }
  size_t scripts = 0;
};

// Reads the arguments a service may ask for; every result is dropped.
inline void read_every_kind(const PageCall& call) {
  const std::string_view op = call.cmd;
  (void)read_argument<std::string>(op, "s", call.body);
  (void)read_argument<bool>(op, "b", call.body);
  (void)read_argument<uint32_t>(op, "u", call.body);
  (void)read_argument<int32_t>(op, "i", call.body);
  (void)read_argument<uint64_t>(op, "u", call.body);
  (void)read_argument<int64_t>(op, "i", call.body);
  (void)read_argument<double>(op, "d", call.body);
  (void)read_argument<Json>(op, "j", call.body);
  (void)read_argument<std::vector<std::string>>(op, "l", call.body);
  (void)read_argument<std::vector<std::vector<std::string>>>(op, "headers", call.body);
  (void)read_optional_argument<uint64_t>(op, "timeout", call.body);
  (void)read_optional_string_argument(op, "proxy", call);
  (void)read_argument<ListenerTarget>(op, "target", call.body);
  (void)read_argument<EventName>(op, "event", call.body);
}

struct FuzzBridge {
  MemoryHost host;
  ServiceStore store;
  std::unique_ptr<Bridge> bridge;

  FuzzBridge() {
    BridgeOptions o;
    o.page_call_key = std::string(kPageCallKey);
    o.platform = PagePlatform::linux_webkit();
    o.admission = [](const AdmissionQuery&) {
      AdmissionDecision d;
      d.local = true;
      d.grants = std::any(0);
      return d;
    };
    o.error_line = [](std::string_view) {};
    bridge = std::make_unique<Bridge>(host, store, std::move(o));
    (void)store.add(make_event_service(bridge->events()));
    (void)store.add(make_path_service(bridge->platform()));
    (void)store.add(make_channel_service(*bridge));
    (void)store.add(Service{"fuzz",
                            [](PageCall& call) {
                              read_every_kind(call);
                              call.resolve(nullptr);
                              return true;
                            },
                            {}});
  }
};

// The input with every "@K" replaced by the key.
inline std::string with_key(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '@' && i + 1 < input.size() && input[i + 1] == 'K') {
      out += kPageCallKey;
      ++i;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace skelvane::bridge::fuzz
