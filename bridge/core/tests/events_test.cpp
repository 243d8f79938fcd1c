// Event names, target matching, listener records, deliveries and the close check.
#include "bridge/core/events.h"
#include "bridge/core/reply.h"
#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "fake_host.h"

namespace skelvane::bridge::testing {
namespace {

using T = ListenerTarget;

// Every name here is accepted: the empty name, names built from letters, digits and the four
// allowed marks, and multi-byte UTF-8 sequences. Any byte above 0x7F is taken only as part of a
// whole, well-formed sequence.
TEST(EventNames, Rule) {
  for (const char* ok : {"", "a", "deep-link://new-url", "a_b:c/d-e", "\xC3\xA4", "\xE6\x97\xA5", "x\xD9\xA3"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  // Overlong forms of letters ("a", "A") are not letters.
  for (const char* bad :
       {"a b", "a.b", "a'b", "a\"b", "a\\b", "\xff", "\xC3", "a\xE2\x80\x8B", "\xC1\xA1", "\xE0\x81\x81"}) {
    // Each rejected name has one flaw: a space or a disallowed mark, a byte that never begins
    // valid UTF-8, a sequence cut short, an overlong form, or a multi-byte character the rule does
    // not count as a letter or digit.
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

// Two rules hold for every row. An emitted Any reaches every listener. An Any listener is reached
// by every emission. Labels are compared exactly, so Window("Main") reaches only the Any listener.
TEST(ListenerMatchesTarget, FullTable) {
  const std::vector<T> listeners = {T::any(),
                                    T::any_label("main"),
                                    T::app(),
                                    T::window("main"),
                                    T::webview("main"),
                                    T::webview_window("main"),
                                    T::any_label("game"),
                                    T::window("game")};
  // For each emitted target, the listeners (by index) that receive it.
  const std::vector<std::pair<T, std::vector<int>>> table = {
      {T::any(), {0, 1, 2, 3, 4, 5, 6, 7}},
      {T::any_label("main"), {0, 1, 3, 4, 5}},
      {T::app(), {0, 2}},
      {T::window("main"), {0, 1, 3}},
      {T::webview("main"), {0, 1, 4}},
      {T::webview_window("main"), {0, 1, 5}},
      {T::window("game"), {0, 6, 7}},
      {T::window("Main"), {0}},
  };
  // Indices are collected in ascending order, so each expected list must be written in ascending
  // order too.
  for (const auto& [emitted, expected] : table) {
    std::vector<int> got;
    for (int i = 0; i < static_cast<int>(listeners.size()); ++i) {
      if (listener_matches_target(emitted, listeners[i])) got.push_back(i);
    }
    // The emitted target's JSON names the failing row.
    EXPECT_EQ(got, expected) << emitted.to_json().dump();
  }
}

// The fixture registers only the event service, so every call posted here goes to it.
class EventsTest : public BridgeFixture {
 protected:
  EventsTest() { (void)store.add(make_event_service(bridge->events())); }
  // The message carries callback 1 and error 2, so success runs page callback 1 and failure runs
  // callback 2. All scripts the call produced are kept. The last one is returned because the reply
  // follows any deliveries.
  std::string call(const std::string& label, const std::string& op, const Json& args) {
    const std::string text = R"({"cmd":"plugin:event|)" + op + R"(","callback":1,"error":2,"payload":)" + args.dump() +
                             ",\"" + std::string(names::kInvokeKeyGlobal) + "\":\"" + kTestKey + "\"}";
    bridge->handle_posted_message(label, text, "https://play.skelvane.gg/");
    auto scripts = host.take();
    EXPECT_FALSE(scripts.empty());
    last_scripts = scripts;
    return scripts.empty() ? "" : scripts.back().script;
  }
  uint32_t listen(const std::string& label, const std::string& event, const T& target, uint32_t handler) {
    const std::string reply =
        call(label, "listen", {{"event", event}, {"target", target.to_json()}, {"handler", handler}});
    // The reply resolves callback 1 with the new listener id. For example, ".runCallback(1, 5)"
    // yields 5.
    auto open = reply.find(".runCallback(1, ");
    EXPECT_NE(open, std::string::npos) << reply;
    // 16 is the length of ".runCallback(1, ". std::stoul reads the digits and stops at the closing
    // parenthesis.
    return static_cast<uint32_t>(std::stoul(reply.substr(open + 16)));
  }
  // The delivery scripts of the last call (all but its reply), by label.
  std::map<std::string, std::string> deliveries() {
    std::map<std::string, std::string> out;
    // The test `i + 1 < size` leaves out the last script, the reply, and cannot underflow when
    // nothing was taken. A second script for the same label would overwrite the first.
    for (size_t i = 0; i + 1 < last_scripts.size(); ++i) out[last_scripts[i].webview.label] = last_scripts[i].script;
    return out;
  }
  std::vector<FakeHost::Evaluated> last_scripts;
};

TEST_F(EventsTest, ListenRegistersInThePageThenRecords) {
  // The ids come from a single counter shared by all web views. So the listen from "game" gets a +
  // 1.
  const uint32_t a = listen("main", "", T::any(), 77);
  const uint32_t b = listen("game", "", T::any(), 78);
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(last_scripts.size(), 2u);
  // The registration script goes to the page before the reply. It carries the page's handler 78
  // and the id that was handed out.
  EXPECT_EQ(last_scripts[0].script, listener_registration_script("", R"({"kind":"Any"})", 78, b));
  // Records are kept per label, so only main's listener is listed under "main".
  EXPECT_EQ(bridge->events().listener_ids("main", ""), std::vector<uint32_t>{a});
}

TEST_F(EventsTest, EmitReachesEveryListenerAndEmitToFilters) {
  const uint32_t any = listen("main", "e", T::any(), 1);
  const uint32_t ww = listen("main", "e", T::webview_window("main"), 2);
  const uint32_t gw = listen("game", "e", T::window("game"), 3);
  listen("game", "other", T::any(), 4);

  call("main", "emit", {{"event", "e"}, {"payload", {{"x", 1}}}});
  auto d = deliveries();
  ASSERT_EQ(d.size(), 2u);
  // One script per web view carries every matching id in the order of listening. The "other"
  // listener is left out because its event differs.
  EXPECT_EQ(d["main"], event_delivery_script("e", R"({"x":1})", {any, ww}));
  EXPECT_EQ(d["game"], event_delivery_script("e", R"({"x":1})", {gw}));
  EXPECT_NE(last_scripts.back().script.find(".runCallback(1, null)"), std::string::npos);

  // AnyLabel("main") reaches main's Any and WebviewWindow("main") listeners, not Window("game").
  call("main", "emit_to", {{"target", T::any_label("main").to_json()}, {"event", "e"}});
  d = deliveries();
  EXPECT_EQ(d["main"], event_delivery_script("e", "null", {any, ww}));
  // Game still gets a script because it holds listeners for "e", even though none of them match.
  EXPECT_EQ(d["game"], event_delivery_script("e", "null", {}));  // sent with an empty list

  // Webview("main") does not reach a WebviewWindow("main") listener, as the table above also
  // shows.
  call("main", "emit_to", {{"target", T::webview("main").to_json()}, {"event", "e"}});
  EXPECT_EQ(deliveries()["main"], event_delivery_script("e", "null", {any}));
}

TEST_F(EventsTest, UnlistenRemovesEverywhereAndAlwaysResolves) {
  const uint32_t a = listen("main", "e", T::any(), 1);
  listen("game", "e", T::any(), 2);
  EXPECT_NE(call("main", "unlisten", {{"event", "e"}, {"eventId", a}}).find(".runCallback(1, null)"),
            std::string::npos);
  EXPECT_TRUE(bridge->events().listener_ids("main", "e").empty());
  // An id that matches no listener still resolves with null instead of failing.
  EXPECT_NE(call("main", "unlisten", {{"event", "e"}, {"eventId", 12345}}).find(".runCallback(1, null)"),
            std::string::npos);
  call("main", "emit", {{"event", "e"}});
  // Main has no listener for "e" left, so it gets no script at all, while game still gets one.
  EXPECT_EQ(deliveries().count("main"), 0u);  // no set left for main: no script
}

TEST_F(EventsTest, ArgumentErrorsAndFailedRegistration) {
  const std::string rule = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  for (const char* op : {"listen", "emit"}) {
    // The name is checked before any other argument, for both listen and emit. The error goes to
    // callback 2 as a quoted string.
    const std::string s = call("main", op, {{"event", "a.b"}, {"target", T::any().to_json()}, {"handler", 1}});
    EXPECT_EQ(
        s, format_page_callback(2, json_quote("invalid args `event` for command `" + std::string(op) + "`: " + rule)));
  }
  // The listener is registered in the page first and recorded only after that. When the
  // registration script fails, nothing is recorded.
  host.fail_scripts = true;
  bridge->handle_posted_message(
      "main",
      R"({"cmd":"plugin:event|listen","callback":1,"error":2,"payload":{"event":"e","target":{"kind":"Any"},"handler":1},")" +
          std::string(names::kInvokeKeyGlobal) + "\":\"" + kTestKey + "\"}",
      "https://play.skelvane.gg/");
  host.fail_scripts = false;
  EXPECT_TRUE(bridge->events().listener_ids("main", "e").empty());
  // A direct emit reports a bad name with a wording different from the page's argument error.
  EXPECT_EQ(bridge->events().emit("bad name", "null").message(),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
}

TEST_F(EventsTest, WindowRuleDragRuleAndCloseCheck) {
  const std::string resize = std::string(names::kWindowEventPrefix) + "resize";
  const std::string close = std::string(names::kWindowEventPrefix) + "close-requested";
  // All three resize listeners live in main. Only the Window("game") and Any targets match a
  // window event from "game".
  const uint32_t on_game = listen("main", resize, T::window("game"), 1);
  listen("main", resize, T::webview("game"), 2);
  const uint32_t any = listen("main", resize, T::any(), 3);
  host.take();
  ASSERT_TRUE(bridge->events().emit_window_event("game", "resize", R"({"width":1,"height":2})").ok());
  auto s = host.take();
  ASSERT_EQ(s.size(), 1u);
  // One script goes to main because game holds no resize listeners. The ids come in the order of
  // listening.
  EXPECT_EQ(s[0].script, event_delivery_script(resize, R"({"width":1,"height":2})", {on_game, any}));

  const std::string drop = std::string(names::kWindowEventPrefix) + "drag-drop";
  const uint32_t wv = listen("game", drop, T::webview("game"), 4);
  host.take();
  // With the flag true the drag event reaches a Webview("game") listener.
  ASSERT_TRUE(bridge->events().emit_drag_event("game", true, "drag-drop", "null").ok());
  s = host.take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].script, event_delivery_script(drop, "null", {wv}));  // AnyLabel("game") reaches Webview("game")
  ASSERT_TRUE(bridge->events().emit_drag_event("game", false, "drag-drop", "null").ok());
  // With the flag false the same listener is not reached, yet a script with an empty list is still
  // sent.
  EXPECT_EQ(host.take()[0].script, event_delivery_script(drop, "null", {}));

  listen("game", close, T::any(), 5);
  // Listeners with targets Any and Window("game") do not count as handling main's close request.
  EXPECT_FALSE(bridge->events().close_requested_is_handled("main"));
  listen("game", close, T::window("game"), 6);
  EXPECT_FALSE(bridge->events().close_requested_is_handled("main"));
  listen("game", close, T::webview_window("main"), 7);
  // WebviewWindow("main") does count.
  EXPECT_TRUE(bridge->events().close_requested_is_handled("main"));
  EXPECT_TRUE(bridge->events().close_requested_is_handled("game"));
  bridge->webview_destroyed("game");
  // Destroying the game web view drops its listeners, so main is no longer handled.
  EXPECT_FALSE(bridge->events().close_requested_is_handled("main"));
}

TEST_F(EventsTest, FailedDeliveryStopsTheEmission) {
  listen("main", "e", T::any(), 1);
  host.fail_scripts = true;
  // The host's failure text is returned as the result of emit.
  EXPECT_EQ(bridge->events().emit("e", "1").message(), "runtime error: failed to send message to the webview");
}

}  // namespace
}  // namespace skelvane::bridge::testing
