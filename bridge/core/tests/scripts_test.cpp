// Rendering and order of the page scripts.
#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "fake_host.h"

namespace skelvane::bridge::testing {
namespace {

// On both platforms the sender script must hold the key once, JSON-quoted, with no placeholder
// left. The search for a second copy starts two bytes past the first match, so any later "K3y." is
// a repeat. The page script must carry the OS name and the channel fetch command.
TEST(Scripts, OnlyTheSenderCarriesTheKeyOnceAndNoPlaceholder) {
  for (const auto& platform : {PagePlatform::windows(), PagePlatform::linux_webkit()}) {
    const std::string s = render_sender_script("K3y.-:+=^!/*?&<>()[]", platform);
    EXPECT_EQ(s.find("__TEMPLATE_"), std::string::npos);
    EXPECT_EQ(s.find("__RAW_"), std::string::npos);
    size_t first = s.find("\"K3y.-:+=^!/*?&<>()[]\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(s.find("K3y.", first + 2), std::string::npos);
    EXPECT_NE(s.find(platform.post_message_target), std::string::npos);
    const std::string page = bridge_page_script(platform);
    EXPECT_EQ(page.find("__TEMPLATE_"), std::string::npos);
    EXPECT_EQ(page.find("__RAW_"), std::string::npos);
    EXPECT_NE(page.find(json_quote(platform.os_name)), std::string::npos);
    EXPECT_NE(page.find(json_quote(names::kChannelFetchCommand)), std::string::npos);
  }
}

// A leftover "__TEMPLATE_" or "__RAW_" means a placeholder was not filled. On Windows the path
// service uses a backslash separator and ';' delimiter. The sender posts through
// window.chrome.webview there and through the named WebKit message handler on Linux.
TEST(Scripts, EveryScriptIsFullyRendered) {
  const auto p = PagePlatform::windows();
  for (const std::string& s :
       {bootstrap_script(), metadata_script("main", "main"), init_bundle(p), webview_message_forwarder(p),
        link_click_script(), path_service_script(p), event_service_script(), drag_region_script()}) {
    EXPECT_EQ(s.find("__TEMPLATE_"), std::string::npos) << s.substr(0, 60);
    EXPECT_EQ(s.find("__RAW_"), std::string::npos) << s.substr(0, 60);
  }
  EXPECT_NE(path_service_script(p).find(R"(sep: "\\", delimiter: ";")"), std::string::npos);
  EXPECT_NE(render_sender_script("k", p).find("window.chrome.webview"), std::string::npos);
  EXPECT_NE(render_sender_script("k", PagePlatform::linux_webkit())
                .find("window.webkit.messageHandlers." + std::string(names::kLinuxMessageHandler)),
            std::string::npos);
}

// The order is bootstrap, bridge page script, metadata, init bundle, then each service script in
// its own function wrapper, then global scripts unwrapped. Only the first four are limited to the
// main frame. With the flag set, the init bundle freezes Object.prototype at byte offset 15.
TEST(Scripts, PageInitScriptsOrderAndMarks) {
  PageInitInput in;
  in.platform = PagePlatform::windows();
  in.window_label = "game";
  in.webview_label = "game";
  in.service_scripts = {"LINK", "PATH"};
  in.global_scripts = {"GLOBAL"};
  auto list = page_init_scripts(in);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].text, bootstrap_script());
  EXPECT_EQ(list[1].text, bridge_page_script(in.platform));
  EXPECT_EQ(list[2].text, metadata_script("game", "game"));
  EXPECT_EQ(list[3].text, init_bundle(in.platform));
  EXPECT_EQ(list[4].text, "(function () { LINK })();");
  EXPECT_EQ(list[5].text, "(function () { PATH })();");
  EXPECT_EQ(list[6].text, "GLOBAL");
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].main_frame_only, i < 4) << i;
  EXPECT_EQ(init_bundle(in.platform, true).find("Object.freeze(Object.prototype);"), 15u);
}

// Scripts from the service store follow the four fixed ones in the order the services were added,
// giving 4 + 4 = 8.
TEST_F(BridgeFixture, PageScriptsFollowTheServiceStore) {
  (void)store.add(Service{"opener", nullptr, link_click_script()});
  (void)store.add(make_path_service(PagePlatform::windows()));
  (void)store.add(make_event_service(bridge->events()));
  (void)store.add(Service{"window", nullptr, drag_region_script()});
  auto list = bridge->page_init_scripts_for("main", "main");
  ASSERT_EQ(list.size(), 8u);
  EXPECT_NE(list[4].text.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(list[5].text.find("'path'"), std::string::npos);
  EXPECT_NE(list[6].text.find("unregisterListener"), std::string::npos);
  EXPECT_NE(list[7].text.find("mousedown"), std::string::npos);
}

}  // namespace
}  // namespace skelvane::bridge::testing
