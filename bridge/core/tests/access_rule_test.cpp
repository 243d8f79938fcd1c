// The dispatcher with the client's real capability tables: who may call what.
#include "bridge/core/access_rule.h"
#include "config/app_context.h"
#include "fake_host.h"
#include "skelvane/settings.h"

namespace skelvane::bridge::testing {
namespace {

class AccessRuleTest : public ::testing::Test {
 protected:
  // The context is built from empty input, so the admission uses the client's built-in permission
  // catalog, access table and page address.
  AccessRuleTest() : context_(config::build_app_context({})) {
    access_ = std::make_unique<AccessState>(context_.permission_catalog, context_.access_table);
    // Three webviews whose labels are main, game and other; each case below posts as one of these
    // labels.
    host.add("main", "main", 1);
    host.add("game", "game", 2);
    host.add("other", "other", 3);
    BridgeOptions o;
    o.page_call_key = kTestKey;
    o.platform = PagePlatform::windows();
    // The real access rule decides admission, so each expected text below is what the capability
    // tables give for that label, address and command.
    o.admission = make_access_rule(*access_, context_.built_in_config.page_url);
    // The router takes only open_skelvane_window, records how many grants the admission attached,
    // and answers with null so that callback 1 runs.
    o.router = [this](PageCall& call) {
      if (call.cmd != "open_skelvane_window") return false;
      routed_grants = std::any_cast<std::vector<config::CommandGrant>>(call.grants).size();
      call.resolve(nullptr);
      return true;
    };
    bridge = std::make_unique<Bridge>(host, store, std::move(o));
    (void)store.add(Service{"window", [](PageCall& c) { return c.cmd == "set_size" && c.resolve(nullptr); }, {}});
    (void)store.add(make_channel_service(*bridge));
  }

  // The failure text of the call, or "ok".
  std::string call(const std::string& label, const std::string& page, const std::string& cmd) {
    // Callback id 1 marks success and error id 2 marks failure; the message carries the test key
    // so that the key check passes.
    bridge->handle_posted_message(label,
                                  R"({"cmd":")" + cmd + R"(","callback":1,"error":2,"payload":{},")" +
                                      std::string(names::kInvokeKeyGlobal) + "\":\"" + kTestKey + "\"}",
                                  page);
    auto s = host.take();
    // Exactly one script is expected per call; any other count is returned as text such as "<0
    // scripts>" so the case fails visibly.
    if (s.size() != 1) return "<" + std::to_string(s.size()) + " scripts>";
    if (s[0].script.find(".runCallback(1,") != std::string::npos) return "ok";
    const std::string head = ".runCallback(2, ";
    // For a script ".runCallback(2, \"x\")" the JSON after the head, with the final ")" dropped,
    // is parsed back to the string x.
    auto open = s[0].script.find(head) + head.size();
    return Json::parse(s[0].script.substr(open, s[0].script.size() - open - 1)).get<std::string>();
  }

  config::AppContext context_;
  std::unique_ptr<AccessState> access_;
  FakeHost host;
  ServiceStore store;
  std::unique_ptr<Bridge> bridge;
  size_t routed_grants = 0;
};

TEST_F(AccessRuleTest, OriginsAndWindows) {
  const std::string game = std::string("https://") + settings::game_host;
  const std::string www = std::string("https://") + settings::www_host;
  const std::string web = std::string("https://") + settings::web_host;
  const std::string refused = "Command plugin:window|set_size not allowed by ACL";
  struct Case {
    std::string label, page, cmd, expected;
  };
  const std::vector<Case> cases = {
      {"main", game + "/launcher", "plugin:window|set_size", "ok"},
      {"game", game + ":443/play", "plugin:window|set_size", "ok"},
      {"main", game + ":8443/play", "plugin:window|set_size", refused},
      {"main", std::string("http://") + settings::game_host + "/play", "plugin:window|set_size", refused},
      {"game", www + "/shop", "plugin:window|set_size", "ok"},
      {"main", "http://localhost:3000/launcher", "plugin:window|set_size", "ok"},
      {"main", "http://127.0.0.1:3000/", "plugin:window|set_size", refused},
      {"main", web + "/", "open_skelvane_window", "Command open_skelvane_window not allowed by ACL"},
      {"other", game + "/launcher", "plugin:window|set_size", refused},
      {"main", game + "/launcher", "plugin:window|set_size|x", "Command plugin:window|set_size|x not allowed by ACL"},
      {"main", game + "/launcher", "plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL"},
      {"main", game + "/launcher", "plugin:window|show", "Command show not found"},
      {"main", game + "/launcher", "plugin:menu|new", "plugin menu not found"},
      {"other", web + "/", std::string(names::kChannelFetchCommand), "missing channel id header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.label, c.page, c.cmd), c.expected) << c.label << " " << c.page << " " << c.cmd;
  }
}

TEST_F(AccessRuleTest, TheCommandCarriesItsGrants) {
  // main on the game host is expected to carry one grant; the game window on game.localhost is
  // expected to carry two.
  EXPECT_EQ(call("main", std::string("https://") + settings::game_host + "/launcher", "open_skelvane_window"), "ok");
  EXPECT_EQ(routed_grants, 1u);
  EXPECT_EQ(call("game", "http://game.localhost:3000/play", "open_skelvane_window"), "ok");
  EXPECT_EQ(routed_grants, 2u);
}

}  // namespace
}  // namespace skelvane::bridge::testing
