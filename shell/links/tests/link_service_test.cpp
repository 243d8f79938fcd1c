/*
 * Checks the link rule with a state configured for one scheme and an emitter that records events.
 * Launches without exactly one argument, with another scheme, with a non-URL, or with a scheme
 * that merely begins with the configured one leave no link and no event. Each accepted link
 * replaces the previous one and emits its href array. An unconfigured state takes nothing.
 */
#include <gtest/gtest.h>

#include "shell/links/link_service.h"

namespace skelvane::shell {
namespace {

using nlohmann::json;

// The link section as its reader gives it; the test's texts are well formed.
config::LinkSection section(const char* text) { return config::read_link_section(json::parse(text)).value(); }

class LinkRule : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> events;
  // events is declared before state, so it is built first and the emitter's captured this always
  // finds it.
  LinkServiceState state{section(R"({"desktop":{"schemes":["skelvane"]}})"),
                         [this](std::string_view e, const std::string& p) { events.emplace_back(e, p); }};
};

TEST_F(LinkRule, OnlyALoneLinkOfAConfiguredSchemeCounts) {
  EXPECT_EQ(state.current_reply(), json(nullptr));
  const std::vector<std::vector<std::string>> ignored = {
      {"skelvane.exe"},
      {"skelvane.exe", "skelvane://join/1", "extra"},
      {"skelvane.exe", "https://play.skelvane.gg/"},
      {"skelvane.exe", "not a url at all"},
      {"skelvane.exe", "skelvanex://join/1"},
  };
  for (const auto& args : ignored) state.handle_arguments(args);
  EXPECT_EQ(state.current_reply(), json(nullptr));
  EXPECT_TRUE(events.empty());

  // The uppercase scheme still matches and comes back lowercase in the href.
  state.handle_arguments({"skelvane.exe", "SKELVANE://join/1"});
  EXPECT_EQ(state.current_reply(), json::parse(R"(["skelvane://join/1"])"));
  state.handle_arguments({"skelvane.exe", "skelvane://join/2"});
  EXPECT_EQ(state.current_reply(), json::parse(R"(["skelvane://join/2"])"));
  // Exactly two events, one per accepted link: the ignored launches added none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "deep-link://new-url");
  EXPECT_EQ(events[1].second, R"(["skelvane://join/2"])");
}

TEST(LinkServiceUnconfigured, TakesNoLinks) {
  // A null emitter is allowed because handle_arguments checks emit_ before calling it.
  LinkServiceState state(std::nullopt, nullptr);
  state.handle_arguments({"skelvane.exe", "skelvane://join/1"});
  EXPECT_EQ(state.current_reply(), json(nullptr));
}

}  // namespace
}  // namespace skelvane::shell
