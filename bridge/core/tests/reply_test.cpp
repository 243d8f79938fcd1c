// Reply scripts at the byte limits, stored bodies and channels.
#include "bridge/core/channel.h"
#include "bridge/core/reply.h"
#include "bridge/core/text.h"
#include "fake_host.h"

namespace skelvane::bridge::testing {
namespace {

// Every expected callback script begins with this page-side expression for the bridge global.
std::string runtime() { return "window[\"" + std::string(names::kBridgeGlobal) + "\"]"; }

// A JSON array text of exactly n bytes (n >= 2).
std::string json_of_size(size_t n) {
  // The brackets and quotes add four bytes around the filler, so n = 8192 gives 8188 'x'
  // characters and a text of exactly 8192 bytes.
  std::string s = "[\"" + std::string(n - 4, 'x') + "\"]";
  return s;
}

// A stored reply shows up as a script that invokes the channel fetch command, quoted, as its first
// argument; an inline reply never contains that call.
bool is_stored_fetch(const std::string& script) {
  return script.find(".invoke(" + json_quote(names::kChannelFetchCommand)) != std::string::npos;
}

class ReplyTest : public BridgeFixture {
 protected:
  // The reply goes to the "main" web view with callback id 10 and error id 20; `stored` says
  // whether stored delivery is allowed.
  ScriptReplyTarget target(bool stored = true) {
    return ScriptReplyTarget{*host.find_webview("main"), 10, 20, stored, ""};
  }
  // Takes every script the host ran since the last take and expects exactly one; with none it
  // returns an empty text, so the comparisons that follow fail instead of reading past the end.
  std::string only_script() {
    auto s = host.take();
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? "" : s[0].script;
  }
};

// A JSON body is stored from 8192 bytes on, and only when stored delivery is allowed; 8191 bytes,
// or any size without storing (20000 here), goes inline in the plain callback form. Only the
// {8192, true} case stores, which is why one body is left at the end.
TEST_F(ReplyTest, JsonRepliesAtTheLimits) {
  struct Case {
    size_t size;
    bool stored_allowed;
    bool expect_stored;
  };
  for (const auto& c :
       std::vector<Case>{{8191, true, false}, {8192, true, true}, {8192, false, false}, {20000, false, false}}) {
    SCOPED_TRACE(c.size);
    const std::string body = json_of_size(c.size);
    ASSERT_EQ(body.size(), c.size);
    answer_by_script(host, bridge->channel_data(), target(c.stored_allowed), ReplyJson{body});
    const std::string s = only_script();
    EXPECT_EQ(is_stored_fetch(s), c.expect_stored) << s.substr(0, 80);
    if (!c.expect_stored) {
      EXPECT_EQ(s, format_page_callback(10, body));
    }
  }
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 1u);
}

// A quoted string of 9002 bytes is past the storing size but is not an array or object, so it goes
// inline, unwrapped.
TEST_F(ReplyTest, InlineScalarJsonIsNeverStored) {
  const std::string big = json_quote(std::string(9000, 'y'));
  answer_by_script(host, bridge->channel_data(), target(), ReplyJson{big});
  EXPECT_EQ(only_script(), runtime() + ".runCallback(10, " + big + ")");
}

// Bytes switch to stored delivery at 1024; 1023 bytes still go inline as the buffer of a
// Uint8Array built from the number list.
TEST_F(ReplyTest, ByteRepliesAtTheLimits) {
  for (size_t n : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(n);
    Bytes bytes(n, 7);
    answer_by_script(host, bridge->channel_data(), target(), ReplyBytes{bytes});
    const std::string s = only_script();
    if (n == 1023) {
      EXPECT_EQ(s, runtime() + ".runCallback(10, new Uint8Array(" + json_byte_array(bytes) + ").buffer)");
    } else {
      EXPECT_TRUE(is_stored_fetch(s));
    }
  }
  // Without stored delivery the bytes go as a number list.
  answer_by_script(host, bridge->channel_data(), target(false), ReplyBytes{{1, 2, 255}});
  EXPECT_EQ(only_script(), runtime() + ".runCallback(10, [1,2,255])");
}

// Failures go to the error id 20, JSON-quoted: the inner double quotes are escaped, the apostrophe
// is left as it is.
TEST_F(ReplyTest, FailureGoesToTheErrorId) {
  answer_by_script(host, bridge->channel_data(), target(), reply_failure("it's \"bad\""));
  EXPECT_EQ(only_script(), runtime() + ".runCallback(20, \"it's \\\"bad\\\"\")");
}

// Up to 10240 bytes an array goes inline as is. At 10241 it is wrapped in JSON.parse('...'), with
// each backslash doubled and each apostrophe escaped to fit a single-quoted script string. The
// fixed part `["a\\b'c` plus `"]` is 10 bytes, so 10231 filler bytes make 10241.
TEST(FormatPageCallback, JsonParseFormAboveTenKilobytes) {
  const std::string at = json_of_size(10240);
  EXPECT_EQ(format_page_callback(3, at), runtime() + ".runCallback(3, " + at + ")");
  std::string above = "[\"a\\\\b'c" + std::string(10241 - 10, 'x') + "\"]";
  ASSERT_EQ(above.size(), 10241u);
  const std::string s = format_page_callback(3, above);
  std::string escaped = "[\"a\\\\\\\\b\\'c" + std::string(10241 - 10, 'x') + "\"]";
  EXPECT_EQ(s, runtime() + ".runCallback(3, JSON.parse('" + escaped + "'))");
  // A long text that is not an object or array stays as it is.
  const std::string str = json_quote(std::string(20000, 'z'));
  EXPECT_EQ(format_page_callback(3, str), runtime() + ".runCallback(3, " + str + ")");
}

// The first body stored for "main" gets id 0, carried in the fetch script's channel id header. Ids
// belong to a label, so "game" finds nothing. Ids that are empty, signed with '-', not digits,
// past 4294967295 or followed by a space are refused like a missing header. "+0" is accepted and
// returns the 9000-byte body. After that one fetch, id 0 is gone.
TEST_F(ReplyTest, StoredBodyIsFetchedOnceAndOnlyByItsOwnLabel) {
  answer_by_script(host, bridge->channel_data(), target(), ReplyJson{json_of_size(9000)});
  const std::string s = only_script();
  ASSERT_TRUE(is_stored_fetch(s));
  EXPECT_NE(s.find(json_quote(names::kChannelIdHeader) + ": \"0\""), std::string::npos) << s;

  // Builds a fetch call from the given label's web view, with an optional id header, and catches
  // the reply through the responder; handle_channel_fetch must claim the call.
  auto fetch = [&](const std::string& label, std::optional<std::string> id) {
    PageCall call;
    call.webview = *host.find_webview(label);
    call.cmd = std::string(names::kChannelFetchOperation);
    if (id) call.headers.push_back({std::string(names::kChannelIdHeader), *id});
    std::optional<PageCallReply> out;
    call.responder = std::make_shared<Responder>([&](PageCallReply r) { out = std::move(r); });
    EXPECT_TRUE(handle_channel_fetch(bridge->channel_data(), call));
    return out;
  };
  // Reduces a reply to comparable text: the error message, the JSON length, or just "bytes".
  auto text_of = [](const std::optional<PageCallReply>& r) -> std::string {
    if (!r) return "<none>";
    if (auto* f = std::get_if<ReplyFailure>(&*r)) return "error:" + f->value.get<std::string>();
    if (auto* j = std::get_if<ReplyJson>(&*r)) return "json:" + std::to_string(j->text.size());
    return "bytes";
  };
  EXPECT_EQ(text_of(fetch("game", "0")), "error:data not found");
  for (const char* bad : {"", "-0", "x", "4294967296", "0 "}) {
    EXPECT_EQ(text_of(fetch("main", std::string(bad))), "error:missing channel id header") << bad;
  }
  EXPECT_EQ(text_of(fetch("main", std::nullopt)), "error:missing channel id header");
  EXPECT_EQ(text_of(fetch("main", "+0")), "json:9000");
  EXPECT_EQ(text_of(fetch("main", "0")), "error:data not found");
}

// The target keeps the instance replaced by 99, so the stored reply for it runs no script and
// stores nothing.
TEST_F(ReplyTest, StoredBodyForAReplacedWebViewIsDiscarded) {
  auto old = target();
  host.add("main", "main", 99);  // a new web view under the same label
  answer_by_script(host, bridge->channel_data(), old, ReplyJson{json_of_size(9000)});
  EXPECT_TRUE(host.take().empty());
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 0u);
}

// After 0xffffffff the next id wraps to 0. Starting again at 0xffffffff while both ids are held
// gives 1, because held ids are skipped. Destroying the web view drops all its stored bodies.
TEST_F(ReplyTest, DataIdsSkipStoredIdsAfterTheWrap) {
  auto& q = bridge->channel_data();
  auto w = *host.find_webview("main");
  q.set_next_id("main", 0xffffffffu);
  EXPECT_EQ(q.store(host, w, "", ReplyJson{"1"}), 0xffffffffu);
  EXPECT_EQ(q.store(host, w, "", ReplyJson{"2"}), 0u);
  q.set_next_id("main", 0xffffffffu);
  EXPECT_EQ(q.store(host, w, "", ReplyJson{"3"}), 1u);  // 0xffffffff and 0 are taken
  bridge->webview_destroyed("main");
  EXPECT_EQ(q.stored_count("main"), 0u);
}

// The prefix is case-sensitive and must open the text. The id follows parse_u32: one optional '+',
// digits only, at most 4294967295.
TEST(ChannelValue, Forms) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:+7", 7u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-5", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:12a", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"x__CHANNEL__:1", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_channel_value(text), id) << text;
}

// A non-string argument gets the invalid-args message naming the argument and command. A string
// outside the `__CHANNEL__:ID` form gets the invalid channel value message. "+9" reads as id 9.
TEST_F(ReplyTest, ChannelArgumentTexts) {
  PageCall call;
  call.webview = *host.find_webview("main");
  call.body = Json{{"onEvent", 5}, {"bad", "__CHANNEL__:x"}, {"good", "__CHANNEL__:+9"}};
  auto r = bridge->read_channel("download", "onEvent", call);
  EXPECT_EQ(r.message(), "invalid args `onEvent` for command `download`: invalid type: integer `5`, expected a string");
  r = bridge->read_channel("download", "bad", call);
  EXPECT_EQ(r.message(), "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format");
  r = bridge->read_channel("download", "good", call);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id(), 9u);
}

// Each send takes the next index from 0, and the limits match replies: 8192 JSON bytes and 1024
// raw bytes. A stored message fetches its body, then calls back with { message: response, index }.
// The end, with index 4, is sent only when the last handle leaves the block. The two stored bodies
// stay because nothing fetched them.
TEST_F(ReplyTest, ChannelMessagesAtTheLimitsThenTheEnd) {
  {
    Channel ch(host, bridge->channel_data(), *host.find_webview("main"), 42);
    ASSERT_TRUE(ch.send_json_text(json_of_size(8191)).ok());
    ASSERT_TRUE(ch.send_json_text(json_of_size(8192)).ok());
    ASSERT_TRUE(ch.send_bytes(Bytes(1023, 1)).ok());
    ASSERT_TRUE(ch.send_bytes(Bytes(1024, 1)).ok());
    Channel copy = ch;  // a second handle: the end waits for both
    (void)copy;
    auto s = host.take();
    ASSERT_EQ(s.size(), 4u);
    const std::string call = runtime() + ".runCallback(42, ";
    EXPECT_EQ(s[0].script, call + "{ message: " + json_of_size(8191) + ", index: 0 })");
    EXPECT_TRUE(is_stored_fetch(s[1].script));
    EXPECT_NE(s[1].script.find(call + "{ message: response, index: 1 })"), std::string::npos);
    EXPECT_EQ(s[2].script,
              call + "{ message: new Uint8Array(" + json_byte_array(Bytes(1023, 1)) + ").buffer, index: 2 })");
    EXPECT_TRUE(is_stored_fetch(s[3].script));
    EXPECT_NE(s[3].script.find("index: 3 })"), std::string::npos);
  }
  auto end = host.take();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].script, runtime() + ".runCallback(42, { end: true, index: 4 })");
  EXPECT_EQ(bridge->channel_data().stored_count("main"), 2u);
}

// Once "game" is gone, a large message is dropped but still reports success. With script runs
// failing, an inline send reports failure. Nothing is stored under "game".
TEST_F(ReplyTest, LargeChannelBodyForAGoneWebViewIsDiscardedAsSuccess) {
  Channel ch(host, bridge->channel_data(), *host.find_webview("game"), 1);
  host.remove("game");
  EXPECT_TRUE(ch.send_json_text(json_of_size(9000)).ok());
  host.fail_scripts = true;
  EXPECT_FALSE(ch.send_json_text("1").ok());
  EXPECT_EQ(bridge->channel_data().stored_count("game"), 0u);
}

}  // namespace
}  // namespace skelvane::bridge::testing
