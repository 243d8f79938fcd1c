#include "shell/core/bridge_link.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "bridge/core/scripts.h"
#include "bridge/core/wire_names.h"
#include "shell/core/tests/fake_host.h"
#include "skelvane/settings.h"
#include "testing/support/page_scripts.h"

namespace skelvane::shell {
namespace {

// The shell's own page scripts reach every web view, each once, in the order
// of their services in the store: path, event, window (the drag regions).
TEST(BridgeLinkTest, WebViewsGetTheShellServiceScriptsInStoreOrder) {
  const bridge::PagePlatform platform = bridge::PagePlatform::linux_webkit();
  fakes::FakeHost host;
  Application app(host);
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  bridge::AccessState access(context.permission_catalog, context.access_table);
  BridgeLink link(app, context, access, "0123456789abcdefghij", platform);

  EXPECT_TRUE(testing::each_script_once_in_order(
      link.scripts_for("main"),
      {bridge::path_service_script(platform), bridge::event_service_script(), bridge::drag_region_script()}));
}

// The configuration's prototype freezing reaches the scripts of every web
// view only when it is on.
TEST(BridgeLinkTest, PrototypesAreFrozenOnlyWhenTheConfigurationSaysSo) {
  for (bool freeze : {false, true}) {
    SCOPED_TRACE(freeze);
    fakes::FakeHost host;
    Application app(host);
    config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
    context.built_in_config.freeze_prototype = freeze;
    bridge::AccessState access(context.permission_catalog, context.access_table);
    BridgeLink link(app, context, access, "0123456789abcdefghij", bridge::PagePlatform::linux_webkit());
    size_t freezing = 0;
    for (const auto& script : link.scripts_for("main"))
      if (script.source.find("Object.freeze(Object.prototype)") != std::string::npos) ++freezing;
    EXPECT_EQ(freezing, freeze ? 1u : 0u);
  }
}

// What the page of `main` is handed for a window event the host reports: the
// delivery script, which names the event and carries its payload.
struct EventFixture {
  fakes::FakeHost host;
  Application app{host};
  config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  bridge::AccessState access{context.permission_catalog, context.access_table};
  BridgeLink link{app, context, access, "0123456789abcdefghij", bridge::PagePlatform::linux_webkit()};

  EventFixture() {
    WindowDescription d;
    d.label = "main";
    EXPECT_TRUE(app.build_webview_window(d).ok());
  }
  void listen(const std::string& suffix, const bridge::ListenerTarget& target) {
    auto w = app.find_webview_window("main");
    ASSERT_TRUE(w);
    auto id = link.bridge().events().listen({w->webview_label, w->window_label, w->instance}, "",
                                            "skelvane://" + suffix, target, 7);
    ASSERT_TRUE(id.ok()) << id.message();
  }
  // The scripts the event put into the page.
  std::vector<std::string> scripts_for(const WindowEvent& e) {
    const size_t before = host.applied.size();
    app.window_event(e);
    std::vector<std::string> out;
    for (size_t i = before; i < host.applied.size(); ++i)
      if (host.applied[i].second.kind == WindowOpKind::EvaluateScript) out.push_back(host.applied[i].second.text);
    return out;
  }
};

TEST(BridgeLinkTest, ThemeAndFileDragEventsReachThePagesOfTheirWindow) {
  WindowEvent dark{WindowEventKind::ThemeChanged, "main", 0, 0, 1.0};
  dark.dark = true;
  WindowEvent light = dark;
  light.dark = false;
  WindowEvent enter{WindowEventKind::DragEntered, "main", 0, 0, 1.0};
  enter.paths = {"/home/p/a b.txt", "/home/p/\u00e4\"q\".png"};
  enter.position = {120, 48.5};
  WindowEvent over{WindowEventKind::DragMoved, "main", 0, 0, 1.0};
  over.position = {121, 50};
  WindowEvent drop = enter;
  drop.kind = WindowEventKind::DragDropped;
  WindowEvent leave{WindowEventKind::DragLeft, "main", 0, 0, 1.0};
  struct Case {
    WindowEvent event;
    std::string suffix;
    std::string payload;
  } cases[] = {
      {dark, "theme-changed", "payload: \"dark\""},
      {light, "theme-changed", "payload: \"light\""},
      {enter, "drag-enter",
       R"(payload: {"paths":["/home/p/a b.txt","/home/p/ä\"q\".png"],"position":{"x":120.0,"y":48.5}})"},
      {over, "drag-over", R"(payload: {"position":{"x":121.0,"y":50.0}})"},
      {drop, "drag-drop",
       R"(payload: {"paths":["/home/p/a b.txt","/home/p/ä\"q\".png"],"position":{"x":120.0,"y":48.5}})"},
      {leave, "drag-leave", "payload: null"},
  };
  for (const auto& c : cases) {
    EventFixture f;
    // Drags go to the window's label by any kind; the theme by the window rule.
    f.listen(c.suffix, c.suffix == "theme-changed" ? bridge::ListenerTarget::window("main")
                                                   : bridge::ListenerTarget::any_label("main"));
    auto scripts = f.scripts_for(c.event);
    ASSERT_EQ(scripts.size(), 1u) << c.suffix;
    EXPECT_NE(scripts[0].find("'skelvane://" + c.suffix + "'"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find(c.payload), std::string::npos) << c.suffix << ": " << scripts[0];
    EXPECT_NE(scripts[0].find("[0]"), std::string::npos) << "the listener's id: " << scripts[0];
  }
  // A listener of another window hears none of them.
  EventFixture other;
  other.listen("drag-drop", bridge::ListenerTarget::any_label("game"));
  auto scripts = other.scripts_for(drop);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(", [])"), std::string::npos) << scripts[0];
}

// A delivery checked on a worker's thread waits in the queue for the main
// thread; a commit that comes first ends its document, and it goes nowhere.
TEST(BridgeLinkTest, ADeliveryQueuedBeforeACommitDoesNotReachTheNextDocument) {
  for (bool commit_first : {false, true}) {
    SCOPED_TRACE(commit_first);
    EventFixture f;
    auto w = f.app.find_webview_window("main");
    ASSERT_TRUE(w);
    bridge::PageCall call;
    call.webview = {w->webview_label, w->window_label, w->instance};
    call.cmd = "plugin:app|version";
    call.key = "0123456789abcdefghij";
    call.document = "document-a";
    (void)f.link.bridge().admit(call);  // the document is recorded by its call
    const size_t before = f.host.applied.size();
    std::thread([&] {
      EXPECT_TRUE(f.link.bridge().host().evaluate_in_document(call.webview, "document-a", "reply()").ok());
    }).join();
    if (commit_first) f.link.document_started("main");
    f.app.run_queued();
    size_t delivered = 0;
    for (size_t i = before; i < f.host.applied.size(); ++i)
      delivered += f.host.applied[i].second.kind == WindowOpKind::EvaluateScript &&
                   f.host.applied[i].second.text.find("reply()") != std::string::npos;
    EXPECT_EQ(delivered, commit_first ? 0u : 1u);
  }
}

// The drag-region script's calls, posted by a page of the game host, pass the
// access table and act on the window of the page that posted them.
TEST(BridgeLinkTest, DragCallsActOnTheCallersWindow) {
  EventFixture f;
  WindowDescription game;
  game.label = "game";
  ASSERT_TRUE(f.app.build_webview_window(game).ok());
  for (const char* op : {"start_dragging", "internal_toggle_maximize"}) {
    f.link.bridge().handle_posted_message(
        "game",
        R"({"cmd":"plugin:window|)" + std::string(op) + R"(","callback":1,"error":2,"payload":{"label":"main"},")" +
            std::string(bridge::names::kInvokeKeyGlobal) + R"(":"0123456789abcdefghij"})",
        "https://" + std::string(settings::game_host) + "/");
  }
  std::vector<std::pair<std::string, WindowOpKind>> drags;
  for (const auto& [label, op] : f.host.applied)
    if (op.kind == WindowOpKind::StartDragging || op.kind == WindowOpKind::ToggleMaximize)
      drags.emplace_back(label, op.kind);
  EXPECT_EQ(drags, (std::vector<std::pair<std::string, WindowOpKind>>{{"game", WindowOpKind::StartDragging},
                                                                      {"game", WindowOpKind::ToggleMaximize}}));
}

TEST(BridgeLinkTest, AWindowWithoutItsOwnIconGetsTheDefaultIcon) {
  fakes::FakeHost host;
  Application app(host);
  config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  context.default_window_icon = config::WindowIconImage{2, 1, std::vector<uint8_t>(8, 0x7F)};
  bridge::AccessState access(context.permission_catalog, context.access_table);
  BridgeLink link(app, context, access, "0123456789abcdefghij", bridge::PagePlatform::linux_webkit());
  std::map<std::string, std::optional<IconPixels>> icons;
  host.on_create = [&](const WindowDescription& d) { icons[d.label] = d.icon; };
  WindowDescription plain;
  plain.label = "main";
  ASSERT_TRUE(app.build_webview_window(plain).ok());
  WindowDescription own;
  own.label = "game";
  own.icon = IconPixels{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(app.build_webview_window(own).ok());
  ASSERT_TRUE(icons["main"]);
  EXPECT_EQ(icons["main"]->width, 2u);
  EXPECT_EQ(icons["main"]->rgba, std::vector<uint8_t>(8, 0x7F));
  ASSERT_TRUE(icons["game"]);
  EXPECT_EQ(icons["game"]->rgba, (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace skelvane::shell
