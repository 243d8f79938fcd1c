// What each key of a window definition becomes in the window description
// both hosts build their windows from.
#include "shell/core/definition.h"

#include <gtest/gtest.h>

#include <functional>

namespace skelvane::shell {
namespace {

url::Url base_page() { return url::parse("https://play.example/launcher").value(); }

// A definition the reader rejects comes back as its error unchanged, so a row whose JSON fails to
// read stops at the ASSERT with the reader's message rather than reaching the check.
Result<WindowDescription> describe(std::string_view json) {
  auto definition = config::read_window_definition(json);
  if (!definition.ok()) return definition.error();
  return description_from_definition(*definition, base_page());
}

// One key set away from the reader's default, and the description field it
// reaches. Each check is false for the defaults, so a key that is dropped
// on the way fails its row.
TEST(DefinitionTest, EachWindowKeyReachesTheDescription) {
  // One case: the definition text and a check on the description it produces.
  struct Row {
    const char* json;
    std::function<bool(const WindowDescription&)> holds;
  };
  // Some checks compare the form the description holds rather than the text given: a relative url
  // is resolved against base_page, and the proxy address gains a trailing "/".
  const Row rows[] = {
      {R"({"title": "Deck"})", [](const auto& d) { return d.title == "Deck"; }},
      {R"({"width": 1000, "height": 700})",
       [](const auto& d) { return d.inner_size && d.inner_size->width == 1000 && d.inner_size->height == 700; }},
      {R"({"minWidth": 300})",
       [](const auto& d) {
         // With only minWidth given, the minimum is still present and its height is 0, so a
         // missing dimension becomes 0 rather than leaving the whole limit unset.
         return d.min_inner_size && d.min_inner_size->width == 300 && d.min_inner_size->height == 0;
       }},
      {R"({"maxHeight": 900})", [](const auto& d) { return d.max_inner_size && d.max_inner_size->height == 900; }},
      {R"({"x": 10, "y": 20})", [](const auto& d) { return d.position && d.position->x == 10 && d.position->y == 20; }},
      {R"({"x": 10})", [](const auto& d) { return !d.position; }},  // a position needs both
      {R"({"center": true})", [](const auto& d) { return d.center; }},
      {R"({"decorations": false})", [](const auto& d) { return !d.decorations; }},
      {R"({"shadow": false})", [](const auto& d) { return !d.shadow; }},
      {R"({"resizable": false})", [](const auto& d) { return !d.resizable; }},
      {R"({"maximizable": false})", [](const auto& d) { return !d.maximizable; }},
      {R"({"minimizable": false})", [](const auto& d) { return !d.minimizable; }},
      {R"({"closable": false})", [](const auto& d) { return !d.closable; }},
      {R"({"focusable": false})", [](const auto& d) { return !d.focusable; }},
      {R"({"visible": false})", [](const auto& d) { return !d.visible; }},
      {R"({"focus": false})", [](const auto& d) { return !d.focus; }},
      {R"({"fullscreen": true})", [](const auto& d) { return d.fullscreen; }},
      {R"({"maximized": true})", [](const auto& d) { return d.maximized; }},
      {R"({"alwaysOnTop": true})", [](const auto& d) { return d.always_on_top; }},
      {R"({"always-on-bottom": true})", [](const auto& d) { return d.always_on_bottom; }},
      {R"({"visibleOnAllWorkspaces": true})", [](const auto& d) { return d.visible_on_all_workspaces; }},
      {R"({"contentProtected": true})", [](const auto& d) { return d.content_protected; }},
      {R"({"skipTaskbar": true})", [](const auto& d) { return d.skip_taskbar; }},
      {R"({"theme": "dark"})", [](const auto& d) { return d.theme == Theme::Dark; }},
      {R"({"theme": "light"})", [](const auto& d) { return d.theme == Theme::Light; }},
      {R"({"windowClassname": "SkelvaneTool"})", [](const auto& d) { return d.window_class_name == "SkelvaneTool"; }},
      {R"({"preventOverflow": true})",
       [](const auto& d) {
         // A bare true is a rule with a zero margin. It is a present {0, 0}, not an absent margin;
         // comparing the optional to a value holds only when it is set, which is what tells this
         // apart from "off".
         return d.prevent_overflow_margin == PhysicalSize{0, 0};
       }},
      {R"({"prevent-overflow": {"width": 20, "height": 30}})",
       [](const auto& d) {
         // The hyphenated spelling of the key reaches the same field as the camel-case one, and an
         // object gives the margin per dimension.
         return d.prevent_overflow_margin == PhysicalSize{20, 30};
       }},
      // Past 32-bit signed pixels: the largest margin, not a negative one.
      {R"({"preventOverflow": {"width": 4294967295, "height": 0}})",
       [](const auto& d) {
         // Width 4294967295 becomes 2147483647, the largest int32_t, while height 0 passes through
         // as 0.
         return d.prevent_overflow_margin == PhysicalSize{2147483647, 0};
       }},
      {R"({"noRedirectionBitmap": true})", [](const auto& d) { return d.no_redirection_bitmap; }},
      {R"({"parent": "main"})", [](const auto& d) { return d.parent == "main"; }},
      {R"({"windowEffects": {"effects": ["blur", "mica"], "radius": 4}})",
       [](const auto& d) {
         // Only the effect names are checked; "radius" must be accepted by the reader but is not
         // compared here.
         return d.window_effects == std::vector<std::string>{"blur", "mica"};
       }},
      {R"({"backgroundColor": "#102030"})",
       [](const auto& d) {
         // "#102030" splits into red 0x10 and blue 0x30; green is not checked.
         return d.background_color && d.background_color->red == 0x10 && d.background_color->blue == 0x30;
       }},
      {R"({"url": "https://other.example/page"})", [](const auto& d) { return d.url == "https://other.example/page"; }},
      {R"({"url": "hub/index.html"})", [](const auto& d) { return d.url == "https://play.example/hub/index.html"; }},
      {R"({"userAgent": "Agent/1"})", [](const auto& d) { return d.user_agent == "Agent/1"; }},
      {R"({"transparent": true})", [](const auto& d) { return d.transparent; }},
      {R"({"incognito": true})", [](const auto& d) { return d.incognito; }},
      {R"({"zoomHotkeysEnabled": true})", [](const auto& d) { return d.zoom_hotkeys_enabled; }},
      {R"({"javascriptDisabled": true})", [](const auto& d) { return d.javascript_disabled; }},
      {R"({"generalAutofillEnabled": false})", [](const auto& d) { return !d.general_autofill_enabled; }},
      {R"({"browserExtensionsEnabled": true})", [](const auto& d) { return d.browser_extensions_enabled; }},
      {R"({"scrollBarStyle": "fluentOverlay"})", [](const auto& d) { return d.fluent_overlay_scroll_bars; }},
      {R"({"dragDropEnabled": false})", [](const auto& d) { return !d.drag_drop_enabled; }},
      {R"({"dataDirectory": "/tmp/profile"})", [](const auto& d) { return d.data_directory == "/tmp/profile"; }},
      {R"({"proxyUrl": "http://proxy.example:8888"})",
       [](const auto& d) { return d.proxy_url == "http://proxy.example:8888/"; }},
      {R"({"additionalBrowserArgs": "--lang=de"})",
       [](const auto& d) { return d.additional_browser_args == "--lang=de"; }},
  };
  // The baseline is a definition with only a label, and every row's check must fail on it. That is
  // what proves the key, not a default, made the row pass.
  auto defaults = describe(R"({"label": "tool"})");
  ASSERT_TRUE(defaults.ok()) << defaults.message();
  for (const auto& row : rows) {
    // Attaches the row's JSON to any failure inside this iteration, so a failing row names itself.
    SCOPED_TRACE(row.json);
    auto d = describe(row.json);
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_TRUE(row.holds(*d));
    // The {"x": 10} row checks that no position is set, which is also true of the defaults, so it
    // is left out of the "tests nothing" check.
    if (std::string_view(row.json) != R"({"x": 10})") {
      EXPECT_FALSE(row.holds(*defaults)) << "the row tests nothing";
    }
  }
}

// Off is no rule at all; without the key there is none either.
TEST(DefinitionTest, OverflowRuleOffIsNoRule) {
  // Both an explicit false and an empty definition must leave the margin unset, unlike true, which
  // sets {0, 0}.
  for (const char* json : {R"({"preventOverflow": false})", R"({})"}) {
    auto d = describe(json);
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_FALSE(d->prevent_overflow_margin) << json;
  }
}

}  // namespace
}  // namespace skelvane::shell
