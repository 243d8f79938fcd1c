// Posted messages, the key check, admission inputs and the routing texts.
#include "bridge/core/reply.h"
#include "bridge/core/text.h"
#include "fake_host.h"
#include "platform/common/limits.h"
#include "testing/support/testsupport.h"

namespace skelvane::bridge::testing {
namespace {

// The page-side expression that callback scripts call into, e.g. window["<global>"].runCallback(1,
// ...).
std::string runtime() { return "window[\"" + std::string(names::kBridgeGlobal) + "\"]"; }

// Builds the object form of a posted message with callback 1, error 2 and the given options,
// payload and key; cmd and key are JSON-quoted.
std::string message(std::string_view cmd, std::string_view payload = "{}", std::string_view options = "null",
                    std::string_view key = kTestKey) {
  return R"({"cmd":)" + json_quote(cmd) + R"(,"callback":1,"error":2,"options":)" + std::string(options) +
         R"(,"payload":)" + std::string(payload) + ",\"" + std::string(names::kInvokeKeyGlobal) +
         "\":" + json_quote(key) + "}";
}

class DispatchTest : public BridgeFixture {
 protected:
  // Service "test" takes only echo; it records the call and resolves with the call's own JSON
  // body, so the reply script echoes the payload.
  DispatchTest() {
    (void)store.add(Service{"test",
                            [this](PageCall& call) {
                              if (call.cmd != "echo") return false;
                              seen.push_back(call);
                              call.resolve(std::get<Json>(call.body));
                              return true;
                            },
                            {}});
    (void)store.add(make_channel_service(*bridge));
  }
  std::vector<PageCall> seen;
};

TEST_F(DispatchTest, PostedMessageFormsAreOneCall) {
  const std::string key_member = std::string(names::kInvokeKeyGlobal);
  // The array form is positional: cmd, callback, error, payload, options, key. Members the reader
  // does not know are ignored in both the outer object and the options.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"object", message("plugin:test|echo", R"({"x":1})", R"({"headers":{"A":"b"}})")},
      {"array", R"(["plugin:test|echo",1,2,{"x":1},{"headers":{"A":"b"}},")" + std::string(kTestKey) + "\"]"},
      {"unknown members ignored", R"({"zzz":0,"cmd":"plugin:test|echo","callback":1,"error":2,"payload":{"x":1},)"
                                  R"("options":{"headers":{"A":"b"},"other":1},")" +
                                      key_member + "\":\"" + kTestKey + "\"}"},
  };
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    seen.clear();
    // Clears any scripts left from an earlier form so that exactly one new script is counted.
    host.take();
    bridge->handle_posted_message("game", text, "https://play.skelvane.gg/play");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].webview.label, "game");
    EXPECT_EQ(seen[0].callback, 1u);
    EXPECT_EQ(seen[0].error, 2u);
    EXPECT_EQ(std::get<Json>(seen[0].body), Json({{"x", 1}}));
    // The header was sent as "A" and is found as "a", so header lookup ignores case.
    ASSERT_NE(seen[0].header("a"), nullptr);
    EXPECT_EQ(*seen[0].header("a"), "b");
    EXPECT_EQ(seen[0].page_url.href(), "https://play.skelvane.gg/play");
    auto scripts = host.take();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].webview.label, "game");
    // The echo reply runs callback 1 with the payload exactly as the service resolved it.
    EXPECT_EQ(scripts[0].script, runtime() + ".runCallback(1, {\"x\":1})");
  }
}

TEST_F(DispatchTest, MalformedMessagesWriteToTheConsole) {
  const std::string km = std::string(names::kInvokeKeyGlobal);
  // Covers syntax errors, missing and wrong-typed fields, a negative callback, a duplicate
  // top-level cmd, bad header names and values, a short array, a bare scalar, deep nesting and an
  // oversized text. Each must yield one console.error script.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "JSON error: parse error"},
      {R"({"callback":1,"error":2,"payload":{},")" + km + "\":\"k\"}", "JSON error: missing field `cmd`"},
      {R"({"cmd":"a","callback":1,"error":2,"payload":{}})", "JSON error: missing field `" + km + "`"},
      {R"({"cmd":5,"callback":1,"error":2,"payload":{},")" + km + "\":\"k\"}",
       "JSON error: invalid type: integer `5`, expected a string"},
      {R"({"cmd":"a","callback":-1,"error":2,"payload":{},")" + km + "\":\"k\"}",
       "JSON error: invalid value: integer `-1`, expected u32"},
      {R"({"cmd":"a","cmd":"b","callback":1,"error":2,"payload":{},")" + km + "\":\"k\"}",
       "JSON error: duplicate field `cmd`"},
      {message("a", "{}", R"({"headers":{"bad name":"v"}})"), "JSON error: invalid header `bad name` `v`"},
      {message("a", "{}", R"({"headers":{"n":"a\nb"}})"), "JSON error: invalid header `n` `a\nb`"},
      {message("a", "{}", R"({"customProtocolIpcBlocked":"yes"})"),
       "JSON error: invalid type: string \"yes\", expected a boolean"},
      {R"(["a",1,2,{}])", "JSON error: invalid length 4"},
      {"5", "JSON error: invalid type: integer `5`"},
      {std::string(500'000, '['), "JSON error: JSON nested deeper than 128 levels"},
      {message("plugin:test|echo", std::string(200'000, '[') + std::string(200'000, ']')),
       "JSON error: JSON nested deeper than 128 levels"},
      {message("plugin:test|echo", "\"" + std::string(limits::kPageJsonBytes, 'x') + "\""),
       "JSON error: JSON text of 16777"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    bridge->handle_posted_message("main", text, "https://play.skelvane.gg/");
    auto scripts = host.take();
    ASSERT_EQ(scripts.size(), 1u);
    const std::string& s = scripts[0].script;
    EXPECT_EQ(s.rfind("console.error(\"", 0), 0u) << s;
    // "console.error(" is 14 characters and the final ")" is the last one, so what remains is the
    // quoted message to parse.
    auto parsed = Json::parse(s.substr(14, s.size() - 15)).get<std::string>();
    // Only a prefix is compared, so the oversized-text case matches just the start of its longer
    // message.
    EXPECT_EQ(parsed.rfind(expected, 0), 0u) << parsed;
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchTest, ArgumentsAreReadOnlyForAdmittedCalls) {
  // The message is checked whole first (syntax, depth, values), but its
  // payload and options are read only once the key test and the admission
  // let the call in: what is wrong in them plays no part for a call that is
  // dropped or refused.
  admission.refused = {"plugin:test|refused"};
  // Header options that would fail if read: they surface only in the admitted case.
  const std::string bad_options = R"({"headers":{"bad name":"v"}})";
  const std::string wrong = "ZZZZZZZZZZZZZZZZZZZZ";
  struct Case {
    std::string name;
    std::string cmd;
    std::string key;
    std::string expected;  // the one script, "" for none
  };
  const std::vector<Case> cases = {
      {"wrong key", "plugin:test|echo", wrong, ""},
      {"refused", "plugin:test|refused", kTestKey,
       format_page_callback(2, json_quote("Command plugin:test|refused not allowed by ACL"))},
      {"admitted", "plugin:test|echo", kTestKey,
       "console.error(" + json_quote("JSON error: invalid header `bad name` `v`") + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.take();
    bridge->handle_posted_message("main", message(c.cmd, "{}", bad_options, c.key), "https://play.skelvane.gg/");
    auto scripts = host.take();
    ASSERT_EQ(scripts.size(), c.expected.empty() ? 0u : 1u);
    if (!c.expected.empty()) {
      EXPECT_EQ(scripts[0].script, c.expected);
    }
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchTest, WidePayloadsMeetTheValueBudget) {
  // Within the size bound, yet more values than the reader builds: refused
  // while the message is first read, admitted name or not.
  std::string wide = "[";
  // kJsonContainers empty objects, plus one more and the outer array, give two containers beyond
  // the budget.
  for (size_t i = 0; i < limits::kJsonContainers; ++i) wide += "{},";
  wide += "{}]";
  admission.refused = {"plugin:test|refused"};
  for (const char* cmd : {"plugin:test|echo", "plugin:test|refused"}) {
    SCOPED_TRACE(cmd);
    bridge->handle_posted_message("main", message(cmd, wide), "https://play.skelvane.gg/");
    auto scripts = host.take();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].script, "console.error(" +
                                     json_quote("JSON error: JSON holds more than " +
                                                std::to_string(limits::kJsonContainers) + " objects and arrays") +
                                     ")");
  }
  EXPECT_TRUE(seen.empty());
}

// A text that names no key, as wide as the reader takes: refused from its
// head, which holds the message's named members only, never one record per
// member the text names.
TEST_F(DispatchTest, AWideKeylessTextCostsLittleMoreThanItsOwnSize) {
  std::string wide = "{";
  // Numbered members "0", "1", ... fill the text to within 128 bytes of the size limit. The named
  // members follow, but the key member is left out, so the text is refused as missing it.
  for (size_t i = 0; wide.size() < limits::kPageJsonBytes - 128; ++i) wide += "\"" + std::to_string(i) + "\":0,";
  wide += R"("cmd":"plugin:test|echo","callback":1,"error":2,"payload":{}})";
  // The test is skipped where peak memory cannot be reset, since the bound below would mean
  // nothing there.
  if (!skelvane::testing::reset_peak_memory()) GTEST_SKIP() << "no trustworthy mark of peak memory here";
  const size_t before = skelvane::testing::resident_memory().first;
  bridge->handle_posted_message("main", wide, "https://play.skelvane.gg/");
  const size_t peak = skelvane::testing::resident_memory().second;
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(
      scripts[0].script,
      "console.error(" + json_quote("JSON error: missing field `" + std::string(names::kInvokeKeyGlobal) + "`") + ")");
  // Reading and refusing the text may raise peak memory by less than twice the text's size.
  EXPECT_LT(peak - before, 2 * wide.size()) << "peak " << (peak >> 20) << " MiB, " << (before >> 20)
                                            << " MiB before, for a text of " << (wide.size() >> 20) << " MiB";
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchTest, TextsTheHostDidNotCopyGetTheReadersError) {
  // A true flag reports the exact length, while false reports "at least" that many bytes.
  bridge->refuse_long_posted_message("game", 300'000'000, true);
  bridge->refuse_long_posted_message("game", 20'000'000, false);
  // No webview is labelled "nobody", so this refusal writes no script and only two scripts are
  // expected.
  bridge->refuse_long_posted_message("nobody", 20'000'000, false);
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].webview.label, "game");
  EXPECT_EQ(scripts[0].script, "console.error(" +
                                   json_quote("JSON error: JSON text of 300000000 bytes is longer "
                                              "than the limit of 16777216 bytes") +
                                   ")");
  EXPECT_EQ(scripts[1].script, "console.error(" +
                                   json_quote("JSON error: JSON text of at least 20000000 bytes is "
                                              "longer than the limit of 16777216 bytes") +
                                   ")");
}

TEST_F(DispatchTest, DuplicatesInsideThePayloadAreThePayloadsOwn) {
  // A duplicate member inside the payload is accepted and reaches the service, unlike a duplicate
  // top-level cmd.
  bridge->handle_posted_message("main", message("plugin:test|echo", R"({"a":1,"a":2})"), "https://play.skelvane.gg/");
  ASSERT_EQ(seen.size(), 1u);
}

TEST_F(DispatchTest, MessageForAGoneWebViewIsDropped) {
  // A message from an unknown label gets no script, whether it is well formed or not.
  bridge->handle_posted_message("nobody", message("plugin:test|echo"), "https://play.skelvane.gg/");
  bridge->handle_posted_message("nobody", "{", "https://play.skelvane.gg/");
  EXPECT_TRUE(host.take().empty());
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchTest, WrongKeyOnPostedMessageGetsNoScript) {
  const std::string other = "ZZZZZZZZZZZZZZZZZZZZ";
  bridge->handle_posted_message("main", message("plugin:test|echo", "{}", "null", other), "https://play.skelvane.gg/");
  EXPECT_TRUE(host.take().empty());
  EXPECT_TRUE(seen.empty());
  // The wrong key is logged once, and the logged line contains neither the key sent nor the
  // expected one.
  ASSERT_EQ(error_lines.size(), 1u);
  EXPECT_EQ(error_lines[0].find(other), std::string::npos);
  EXPECT_EQ(error_lines[0].find(kTestKey), std::string::npos);
}

TEST_F(DispatchTest, AdmissionSeesTheReportedAddressNotThePayload) {
  // Whatever the page writes (an "origin" member, an Origin header in its
  // options) the admission is asked with the address the host reported.
  bridge->handle_posted_message("main",
                                message("plugin:test|echo", R"({"origin":"https://play.skelvane.gg"})",
                                        R"({"headers":{"Origin":"https://play.skelvane.gg"}})"),
                                "https://evil.example/page");
  ASSERT_EQ(admission.seen_urls.size(), 1u);
  EXPECT_EQ(admission.seen_urls[0], "https://evil.example/page");
}

TEST_F(DispatchTest, RoutingTexts) {
  // The refused list holds an empty name, a name with a trailing space and the fetch command,
  // which together test each routing path.
  admission.refused = {"plugin:test|denied", "open_skelvane_window ", "", std::string(names::kChannelFetchCommand)};
  struct Case {
    std::string cmd;
    std::string reply;  // the failure text, or "" when the call was taken
  };
  const std::vector<Case> cases = {
      {"plugin:test|echo", ""},
      {"plugin:test|echo|extra", ""},  // the operation stops at the next bar
      {"plugin:test|denied", "Command plugin:test|denied not allowed by ACL"},
      {"", "Command  not allowed by ACL"},
      {"plugin:test|nope", "Command nope not found"},
      {"plugin:test", "Command  not found"},
      {"plugin:nosuch|op", "plugin nosuch not found"},
      {"plugin:", "plugin  not found"},
      {"open_skelvane_window", ""},
      {"open_skelvane_windows", "Command open_skelvane_windows not found"},
      {"Open_skelvane_window", "Command Open_skelvane_window not found"},
      {"open_skelvane_window ", "Command open_skelvane_window  not allowed by ACL"},
      // The fetch call is never refused by the admission.
      {std::string(names::kChannelFetchCommand), "missing channel id header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    seen.clear();
    routed.clear();
    host.take();
    bridge->handle_posted_message("main", message(c.cmd, "{\"k\":1}"), "https://play.skelvane.gg/");
    auto scripts = host.take();
    // The expected count is zero scripts for the exact open_skelvane_window and one for every
    // other case.
    ASSERT_EQ(scripts.size(), c.cmd == "open_skelvane_window" ? 0u : 1u);
    if (c.reply.empty()) {
      EXPECT_EQ(seen.size() + routed.size(), 1u);
      if (!scripts.empty()) {
        // A success script must begin with runCallback(1, directly after the runtime prefix.
        EXPECT_EQ(scripts[0].script.find(".runCallback(1,"), runtime().size());
      }
    } else {
      EXPECT_TRUE(seen.empty() && routed.empty());
      EXPECT_EQ(scripts[0].script, format_page_callback(2, json_quote(c.reply)));
    }
  }
}

TEST_F(DispatchTest, GrantsTravelWithTheCall) {
  bridge->handle_posted_message("main", message("plugin:test|echo"), "https://play.skelvane.gg/");
  ASSERT_EQ(seen.size(), 1u);
  // The grants reach the service as the same std::string value the fixture's admission gave, "g".
  EXPECT_EQ(std::any_cast<std::string>(seen[0].grants), "g");
}

TEST(CallNameSplit, Forms) {
  struct Case {
    std::string cmd;
    bool service;
    std::string svc, op;
  };
  // The "plugin:" prefix is case-sensitive. The operation ends at the next bar, and a missing
  // operation or service name splits as empty.
  for (const auto& c : std::vector<Case>{{"plugin:window|set_size", true, "window", "set_size"},
                                         {"plugin:window|set_size|x", true, "window", "set_size"},
                                         {"plugin:window", true, "window", ""},
                                         {"plugin:|x", true, "", "x"},
                                         {"open_skelvane_window", false, "", ""},
                                         {"Plugin:window|x", false, "", ""}}) {
    auto n = split_call_name(c.cmd);
    EXPECT_EQ(n.service_call, c.service) << c.cmd;
    EXPECT_EQ(n.service, c.svc) << c.cmd;
    EXPECT_EQ(n.operation, c.op) << c.cmd;
  }
}

TEST(AppManifestBypass, LocalAppCommandsSkipTheTableOnlyWithoutManifest) {
  for (bool manifest : {true, false}) {
    FakeHost host;
    host.add("main", "main", 1);
    ServiceStore store;
    int routed = 0;
    BridgeOptions o;
    o.page_call_key = kTestKey;
    o.platform = PagePlatform::windows();
    // A local decision either with or without an app manifest: only without a manifest may a
    // command that names no service skip the table and go to the router.
    o.admission = [&](const AdmissionQuery&) {
      AdmissionDecision d;
      d.local = true;
      d.app_manifest_present = manifest;
      return d;
    };
    // The comma expression counts the call and then returns true without answering, so a routed
    // call writes no script.
    o.router = [&](PageCall&) { return ++routed, true; };
    Bridge bridge(host, store, o);
    bridge.handle_posted_message("main", message("my_command"), "https://play.skelvane.gg/");
    bridge.handle_posted_message("main", message("plugin:x|y"), "https://play.skelvane.gg/");
    EXPECT_EQ(routed, manifest ? 0 : 1);
    auto scripts = host.take();
    // With a manifest both calls are refused, giving two scripts; without one, only the plugin
    // call is refused, giving one script.
    ASSERT_EQ(scripts.size(), manifest ? 2u : 1u);
    EXPECT_NE(scripts.back().script.find("Command plugin:x|y not allowed by ACL"), std::string::npos);
  }
}

}  // namespace
}  // namespace skelvane::bridge::testing
