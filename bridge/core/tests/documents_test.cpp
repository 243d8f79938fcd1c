// Everything a call leaves for the page belongs to the calling document:
// replies, listener scripts, deliveries, channel messages and stored bodies;
// once another document is committed, the earlier one's calls go unanswered.
#include "bridge/core/reply.h"
#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "fake_host.h"

namespace skelvane::bridge::testing {
namespace {

constexpr const char* kDocA = "0123456789abcdef0123456789abcdef";
constexpr const char* kDocB = "fedcba9876543210fedcba9876543210";

std::string message(std::string_view cmd, const Json& payload, std::string_view document) {
  std::string text = R"({"cmd":)" + json_quote(cmd) + R"(,"callback":1,"error":2,"payload":)" + payload.dump() + ",\"" +
                     std::string(names::kInvokeKeyGlobal) + "\":" + json_quote(kTestKey);
  if (!document.empty()) text += "," + json_quote(names::kDocumentMember) + ":" + json_quote(document);
  return text + "}";
}

class DocumentsTest : public BridgeFixture {
 protected:
  DocumentsTest() {
    (void)store.add(make_event_service(bridge->events()));
    (void)store.add(make_channel_service(*bridge));
    (void)store.add(Service{"test",
                            [this](PageCall& call) {
                              if (call.cmd == "channel") {
                                auto channel = bridge->read_channel(call.cmd, "onEvent", call);
                                if (!channel) return call.reject(channel.message()), true;
                                channels.push_back(std::move(*channel));
                                call.resolve(nullptr);
                                return true;
                              }
                              if (call.cmd != "big") return false;
                              call.reply(ReplyJson{"[" + std::string(9000, '1') + "]"});
                              return true;
                            },
                            {}});
  }
  std::vector<FakeHost::Evaluated> post(std::string_view cmd, const Json& payload, std::string_view document) {
    host.take();
    bridge->handle_posted_message("main", message(cmd, payload, document), "https://play.skelvane.gg/launcher");
    return host.take();
  }
  std::vector<Channel> channels;
};

TEST_F(DocumentsTest, EveryScriptOfACallGoesToItsDocument) {
  const Json listen = {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 7}};
  auto scripts = post("plugin:event|listen", listen, kDocA);
  ASSERT_EQ(scripts.size(), 2u);  // the registration, then the reply
  for (const auto& s : scripts) EXPECT_EQ(s.document, kDocA) << s.script;

  ASSERT_FALSE(post("plugin:test|channel", {{"onEvent", "__CHANNEL__:9"}}, kDocA).empty());
  ASSERT_EQ(channels.size(), 1u);
  ASSERT_TRUE(channels[0].send_json_text("1").ok());
  ASSERT_TRUE(channels[0].send_json_text("[" + std::string(9000, '2') + "]").ok());
  scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  for (const auto& s : scripts) EXPECT_EQ(s.document, kDocA) << s.script;

  ASSERT_TRUE(bridge->events().emit("e", "null").ok());
  scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].document, kDocA);
}

TEST_F(DocumentsTest, StoredBodiesAreFetchedByTheirDocumentAlone) {
  ASSERT_EQ(post("plugin:test|big", Json::object(), kDocA).size(), 1u);
  ASSERT_EQ(bridge->channel_data().stored_count("main"), 1u);
  auto fetch = [&](std::string_view document) {
    host.take();
    std::string text = R"({"cmd":)" + json_quote(names::kChannelFetchCommand) +
                       R"(,"callback":1,"error":2,"payload":null,"options":{"headers":{")" +
                       std::string(names::kChannelIdHeader) + R"(":"0"}},")" + std::string(names::kInvokeKeyGlobal) +
                       "\":" + json_quote(kTestKey) + "," + json_quote(names::kDocumentMember) + ":" +
                       json_quote(document) + "}";
    bridge->handle_posted_message("main", text, "http://127.0.0.1:3000/");
    auto s = host.take();
    return s.empty() ? std::string() : s[0].script;
  };
  EXPECT_NE(fetch(kDocB).find("data not found"), std::string::npos);
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 1u);
  EXPECT_EQ(fetch(kDocA).find("data not found"), std::string::npos);
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 0u);
}

TEST_F(DocumentsTest, ANewDocumentEndsTheEarlierOnes) {
  const Json listen = {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 7}};
  ASSERT_FALSE(post("plugin:event|listen", listen, kDocA).empty());
  ASSERT_FALSE(post("plugin:test|channel", {{"onEvent", "__CHANNEL__:9"}}, kDocA).empty());
  ASSERT_FALSE(post("plugin:test|big", Json::object(), kDocA).empty());
  ASSERT_EQ(bridge->channel_data().stored_count("main"), 1u);

  bridge->document_started("main");
  // The old document's bodies and listeners are gone, its channel's
  // messages and its calls still under way reach nothing.
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 0u);
  EXPECT_TRUE(bridge->events().listener_ids("main", "e").empty());
  ASSERT_TRUE(channels[0].send_json_text("1").ok());
  EXPECT_TRUE(host.take().empty());
  EXPECT_TRUE(post("plugin:event|listen", listen, kDocA).empty());
  EXPECT_TRUE(bridge->events().listener_ids("main", "e").empty());
  channels.clear();  // the end message goes nowhere either
  EXPECT_TRUE(host.take().empty());

  // The new document is answered.
  auto scripts = post("plugin:event|listen", listen, kDocB);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1].document, kDocB);
}

TEST_F(DocumentsTest, OnlyDocumentsSinceTheLastCommitAreDeliveredTo) {
  // A channel of the first document, then many short documents after it:
  // however many have ended since, nothing of the first one is sent again.
  ASSERT_FALSE(post("plugin:test|channel", {{"onEvent", "__CHANNEL__:9"}}, kDocA).empty());
  ASSERT_EQ(channels.size(), 1u);
  for (int i = 0; i < 200; ++i) {
    bridge->document_started("main");
    const std::string document = "short-document-" + std::to_string(i);
    ASSERT_FALSE(post("plugin:event|emit", {{"event", "e"}}, document).empty()) << i;
  }
  bridge->document_started("main");
  ASSERT_TRUE(channels[0].send_json_text("1").ok());
  ASSERT_TRUE(channels[0].send_json_text("[" + std::string(9000, '2') + "]").ok());
  EXPECT_TRUE(host.take().empty());
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 0u);  // no body kept for it either
  // Nor is anything sent to a document that never called since the commit.
  ASSERT_TRUE(bridge->host().evaluate_in_document(WebViewInfo{"main", "main", 1}, kDocB, "x()").ok());
  EXPECT_TRUE(host.take().empty());
}

// Where page code posts to the host itself, an unreadable text may name any
// document: its error goes to that name, which keeps nothing for long, and
// the document that called first is still delivered to.
TEST_F(DocumentsTest, MadeUpDocumentNamesAreBounded) {
  const Json listen = {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 7}};
  ASSERT_FALSE(post("plugin:event|listen", listen, kDocA).empty());
  size_t errors = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string made_up = "made-up-" + std::to_string(i);
    bridge->handle_posted_message("main", "{," + json_quote(names::kDocumentMember) + ":" + json_quote(made_up) + "}",
                                  "https://play.skelvane.gg/launcher");
    errors += host.take().size();
  }
  // The first few names were kept until the next commit, the rest not at all.
  EXPECT_GT(errors, 0u);
  EXPECT_LT(errors, 100u);
  ASSERT_TRUE(bridge->events().emit("e", "null").ok());
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].document, kDocA);
}

TEST_F(DocumentsTest, PageCodeCannotNameADocumentOfItsOwn) {
  // The sending half appends the document after the key; a message that
  // holds one already names it twice and is refused unread.
  std::string text = message("plugin:event|emit", {{"event", "e"}}, kDocA);
  text.insert(1, json_quote(names::kDocumentMember) + ":" + json_quote(kDocB) + ",");
  host.take();
  bridge->handle_posted_message("main", text, "https://play.skelvane.gg/launcher");
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].document, kDocA);
  EXPECT_NE(scripts[0].script.find("duplicate field"), std::string::npos) << scripts[0].script;
}

TEST_F(DocumentsTest, ProtocolCallsNameTheirDocumentByHeader) {
  ProtocolRequest r;
  r.method = "POST";
  r.url = "http://ipc.localhost/plugin%3Aevent%7Clisten";
  r.headers = {{"Content-Type", "application/json"},    {std::string(names::kInvokeKeyHeader), kTestKey},
               {"Origin", "https://play.skelvane.gg"},  {std::string(names::kCallbackHeader), "1"},
               {std::string(names::kErrorHeader), "2"}, {std::string(names::kDocumentHeader), kDocA}};
  const std::string body = R"({"event":"e","target":{"kind":"Any"},"handler":7})";
  r.body.assign(body.begin(), body.end());
  std::optional<ProtocolResponse> response;
  bridge->handle_protocol_call("main", r, [&](ProtocolResponse p) { response = std::move(p); });
  ASSERT_TRUE(response);
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].document, kDocA);
}

TEST(DocumentScripts, GateAndOwnMembers) {
  EXPECT_EQ(document_script("d1", "x()"), "if (window[" + json_quote(names::kDocumentGate) + "](\"d1\")) {\nx()\n}");
  // An object literal would make "__proto__" the prototype; the name may
  // also be spelled with escapes.
  for (const char* text : {R"({"__proto__":{"a":1}})", R"([{"\u005f_proto__":1}])"}) {
    const std::string expression = json_expression(text);
    EXPECT_EQ(expression.rfind("JSON.parse('", 0), 0u) << expression;
  }
  for (const char* text : {R"({"a":1})", R"("__proto__")", "1"}) EXPECT_EQ(json_expression(text), text);
  const std::string delivery = event_delivery_script("e", R"({"__proto__":{"polluted":true}})", {1});
  EXPECT_NE(delivery.find("payload: JSON.parse('"), std::string::npos) << delivery;
}

}  // namespace
}  // namespace skelvane::bridge::testing
