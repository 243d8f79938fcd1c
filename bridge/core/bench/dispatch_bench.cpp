// Native cost of one admitted service call, request to reply, without an
// engine: the protocol request is parsed, checked, admitted, routed to a
// service that answers with JSON, and the HTTP reply is built.
#include <benchmark/benchmark.h>

#include "bridge/core/bridge.h"
#include "bridge/core/wire_names.h"

namespace skelvane::bridge {
namespace {

// Knows only the web view "main". Scripts are only kept from being optimised away, so reply
// scripts cost their building but no delivery.
class NullHost : public BridgeHost {
 public:
  std::optional<WebViewInfo> find_webview(std::string_view label) override {
    if (label == "main") return WebViewInfo{"main", "main", 1};
    return std::nullopt;
  }
  std::vector<WebViewInfo> webviews() override { return {}; }
  Result<void> evaluate_script(const WebViewInfo&, std::string script) override {
    benchmark::DoNotOptimize(script.data());
    return {};
  }
};

// The same key is set in the options and sent in each request, so every call passes the key test.
constexpr const char* key = "benchKey012345678901";

struct Setup {
  NullHost host;
  ServiceStore store;
  std::unique_ptr<Bridge> bridge;
  Setup() {
    BridgeOptions o;
    o.page_call_key = key;
    o.platform = PagePlatform::windows();
    // Admits every call as local with a placeholder grant, so the run measures dispatch and leaves
    // the access tables out.
    o.admission = [](const AdmissionQuery&) {
      AdmissionDecision d;
      d.local = true;
      d.grants = std::any(std::vector<int>{1});
      return d;
    };
    bridge = std::make_unique<Bridge>(host, store, std::move(o));
    // These services take no call. "window" answers only inner_size, with a fixed JSON reply.
    for (const char* n : {"single-instance", "deep-link", "opener", "process", "updater", "path", "event"}) {
      (void)store.add(Service{n, [](PageCall&) { return false; }, {}});
    }
    (void)store.add(Service{"window",
                            [](PageCall& call) {
                              if (call.cmd != "inner_size") return false;
                              call.resolve(Json{{"width", 960}, {"height", 580}});
                              return true;
                            },
                            {}});
  }
};

void BM_ProtocolCallToReply(benchmark::State& state) {
  Setup s;
  ProtocolRequest request;
  request.method = "POST";
  // Percent-decoded, the path becomes "plugin:window|inner_size": %3A is ':' and %7C is '|'.
  request.url = "http://ipc.localhost/plugin%3Awindow%7Cinner_size";
  request.headers = {{"Content-Type", "application/json"},
                     {std::string(names::kInvokeKeyHeader), key},
                     {"Origin", "https://play.skelvane.gg"},
                     {std::string(names::kCallbackHeader), "3735928559"},
                     {std::string(names::kErrorHeader), "4022250974"}};
  // A non-empty JSON body, so each call goes through both the JSON check and the full read.
  const std::string body = "{}";
  request.body.assign(body.begin(), body.end());
  size_t replied = 0;
  for (auto _ : state) {
    s.bridge->handle_protocol_call("main", request, [&](ProtocolResponse r) {
      replied += r.body.size();
      benchmark::DoNotOptimize(r);
    });
  }
  // Marks the run as failed when no reply body bytes were ever seen.
  if (replied == 0) state.SkipWithError("no reply");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtocolCallToReply);

void BM_PostedMessageToReplyScript(benchmark::State& state) {
  Setup s;
  // customProtocolIpcBlocked is true, which turns stored delivery off, so the reply goes back as a
  // script.
  const std::string text =
      std::string(R"({"cmd":"plugin:window|inner_size","callback":3735928559,"error":4022250974,)") +
      R"("options":{"customProtocolIpcBlocked":true},"payload":{},")" + std::string(names::kInvokeKeyGlobal) + "\":\"" +
      key + "\"}";
  for (auto _ : state) {
    // The source URL is what admission classifies the page by.
    s.bridge->handle_posted_message("main", text, "https://play.skelvane.gg/launcher");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostedMessageToReplyScript);

}  // namespace
}  // namespace skelvane::bridge
