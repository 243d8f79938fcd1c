/*
 * Checks how window definitions are read: the main preset against the defaults and the size of the
 * key table. It covers camelCase against other key spellings, refusal of duplicates, typed values
 * and their error texts, every colour form, how page URL texts are classified, and how app pages
 * resolve against a base URL. The read helper wraps the text overload, so most cases are plain
 * JSON literals.
 */
#include "config/window.h"

#include <gtest/gtest.h>

namespace skelvane::config {
namespace {

// Sends text through the string_view overload, so JSON parsing is part of every case that uses it.
Result<WindowDefinition> read(const char* text) { return read_window_definition(std::string_view(text)); }

// Copying main's nine differing values onto a default definition must make the two equal, which
// proves no other field differs.
TEST(WindowDefinition, MainDiffersFromTheDefaultsInExactlyNineFields) {
  WindowDefinition main = main_window_definition("Skelvane");
  EXPECT_EQ(main.user_agent, "SkelvaneDesktop/1.0");
  EXPECT_EQ(main.title, "Skelvane");
  EXPECT_EQ(main.background_color, (Color{5, 6, 8, 255}));
  EXPECT_EQ(main.url, PageUrl::app("index.html"));
  EXPECT_TRUE(main.create);
  // Position and maximum size stay unset in the preset.
  EXPECT_FALSE(main.x || main.y || main.max_width || main.max_height);

  // Put main's nine values on the defaults: the rest must already agree.
  WindowDefinition defaults;
  // Confirms the two start unequal, so the final equality is earned by the nine assignments.
  EXPECT_NE(defaults, main);
  defaults.user_agent = main.user_agent;
  defaults.center = main.center;
  defaults.width = 960;
  defaults.height = 580;
  defaults.min_width = 760;
  defaults.min_height = 500;
  defaults.title = main.title;
  defaults.decorations = false;
  defaults.background_color = main.background_color;
  EXPECT_EQ(defaults, main);
}

// A lone "label":"main" and an empty object both equal the default, so the default label is
// "main". The key table is pinned at 63 entries.
TEST(WindowReader, OnlyALabelGivesTheDefaults) {
  auto d = read(R"({"label":"main"})");
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_EQ(*d, WindowDefinition{});
  EXPECT_EQ(window_definition_field_count(), 63u);
  auto empty = read("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, WindowDefinition{});
}

TEST(WindowReader, BothKeyFormsReadTheSameField) {
  struct Case {
    const char* camel;
    const char* other;
  };
  // Each pair is a camelCase key and another accepted spelling. backgroundColor also pairs the hex
  // form with the list form. disableInputAccessoryView accepts both a snake and a kebab spelling.
  const Case cases[] = {
      {R"({"userAgent":"UA"})", R"({"user-agent":"UA"})"},
      {R"({"minWidth":10})", R"({"min-width":10})"},
      {R"({"alwaysOnTop":true})", R"({"always-on-top":true})"},
      {R"({"backgroundColor":"#010203"})", R"({"background-color":[1,2,3]})"},
      {R"({"preventOverflow":{"width":4,"height":5}})", R"({"prevent-overflow":{"width":4,"height":5}})"},
      {R"({"disableInputAccessoryView":true})", R"({"disable_input_accessory_view":true})"},
      {R"({"disableInputAccessoryView":true})", R"({"disable-input-accessory-view":true})"},
      {R"({"scrollBarStyle":"fluentOverlay"})", R"({"scroll-bar-style":"fluentOverlay"})"},
      {R"({"generalAutofillEnabled":false})", R"({"general-autofill-enabled":false})"},
      {R"({"dataStoreIdentifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})",
       R"({"data-store-identifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})"},
  };
  for (const Case& c : cases) {
    auto a = read(c.camel);
    auto b = read(c.other);
    ASSERT_TRUE(a.ok()) << c.camel << ": " << a.message();
    ASSERT_TRUE(b.ok()) << c.other << ": " << b.message();
    EXPECT_EQ(*a, *b) << c.other;
    // Each value must differ from the default, so a silently ignored key cannot pass the equality
    // check.
    EXPECT_NE(*a, WindowDefinition{}) << c.camel;
  }
}

TEST(WindowReader, RefusesAFieldGivenTwice) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Duplicates are caught across spellings and for a repeated identical key. The message always
  // names the camelCase form.
  const Case cases[] = {
      {R"({"userAgent":"a","user-agent":"b"})", "duplicate field `userAgent`"},
      {R"({"label":"a","label":"b"})", "duplicate field `label`"},
      {R"({"disable-input-accessory-view":true,"disable_input_accessory_view":true})",
       "duplicate field `disableInputAccessoryView`"},
      {R"({"width":1,"width":1})", "duplicate field `width`"},
  };
  for (const Case& c : cases) {
    auto d = read(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.message(), c.error);
  }
}

TEST(WindowReader, ReadsValuesAndRefusesWrongTypes) {
  // unknownKey is skipped without error. A null maxWidth leaves the member unset, and true is
  // accepted for preventOverflow.
  auto d = read(R"({"label":"game","x":1.5,"y":-2,"theme":"dark","parent":"main","devtools":false,
                    "proxyUrl":"http://proxy.example:8080","maxWidth":null,"preventOverflow":true,
                    "titleBarStyle":"overlay","trafficLightPosition":{"x":3,"y":4},
                    "windowEffects":{"effects":["mica"],"radius":2},"unknownKey":123})");
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_EQ(d->label, "game");
  EXPECT_EQ(d->x, 1.5);
  EXPECT_EQ(d->y, -2);
  EXPECT_EQ(d->theme, Theme::Dark);
  EXPECT_EQ(d->parent, "main");
  EXPECT_EQ(d->devtools, false);
  ASSERT_TRUE(d->proxy_url);
  // The parsed proxy address gains a "/" path when it is written back out.
  EXPECT_EQ(d->proxy_url->href(), "http://proxy.example:8080/");
  EXPECT_FALSE(d->max_width);
  EXPECT_EQ(d->prevent_overflow, PreventOverflow(true));
  EXPECT_EQ(d->title_bar_style, TitleBarStyle::Overlay);
  EXPECT_EQ(d->traffic_light_position, (LogicalPosition{3, 4}));
  ASSERT_TRUE(d->window_effects);
  EXPECT_EQ(d->window_effects->effects, std::vector<std::string>{"mica"});

  struct Bad {
    const char* text;
    const char* error;
  };
  // Errors name the camelCase key even when the text used another spelling, as with "min-width".
  // nullptr means only the refusal is checked.
  const Bad bad[] = {
      {R"({"width":"wide"})", "invalid type for `width`: expected a number, found a string"},
      {R"({"center":1})", "invalid type for `center`: expected a boolean, found a number"},
      {R"({"min-width":true})", "invalid type for `minWidth`: expected a number, found a boolean"},
      {R"({"theme":"blue"})", "unknown value `blue` for `theme`, expected one of `light`, `dark`"},
      {R"({"proxyUrl":"not a url"})", nullptr},
      {R"({"dataStoreIdentifier":[1,2,3]})",
       "invalid type for `dataStoreIdentifier`: expected a list of 16 bytes, found a list"},
      {R"({"preventOverflow":{"width":1}})", "missing field `height`"},
      {R"([])", "invalid type: expected a window definition object, found a list"},
  };
  for (const Bad& b : bad) {
    auto r = read(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    if (b.error) {
      EXPECT_EQ(r.message(), b.error);
    }
  }
}

TEST(WindowColor, ReadsEveryFormAndExplainsRefusals) {
  const char* const length_error =
      "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff";
  struct Case {
    const char* json;
    std::optional<Color> color;
    const char* error;  // checked when given
  };
  // Three hex digits are doubled, so "#1a2" gives 0x11, 0xaa, 0x22. Alpha defaults to 255 in every
  // form unless given. The length check runs before the digit check. Any channel outside 0 to 255
  // is refused.
  const Case cases[] = {
      {R"("#fff")", Color{255, 255, 255, 255}, nullptr},
      {R"("#1a2")", Color{0x11, 0xaa, 0x22, 255}, nullptr},
      {R"("#050608")", Color{5, 6, 8, 255}, nullptr},
      {R"("#05060880")", Color{5, 6, 8, 0x80}, nullptr},
      {R"("#AbCdEf")", Color{0xab, 0xcd, 0xef, 255}, nullptr},
      {R"([5,6,8])", Color{5, 6, 8, 255}, nullptr},
      {R"([5,6,8,9])", Color{5, 6, 8, 9}, nullptr},
      {R"({"red":5,"green":6,"blue":8})", Color{5, 6, 8, 255}, nullptr},
      {R"({"red":5,"green":6,"blue":8,"alpha":0})", Color{5, 6, 8, 0}, nullptr},
      {R"("#ffff")", std::nullopt, length_error},
      {R"("#")", std::nullopt, length_error},
      {R"("#fffffffff")", std::nullopt, length_error},
      {R"("#ggg")", std::nullopt, nullptr},
      {R"("fff")", std::nullopt, nullptr},
      {R"([256,0,0])", std::nullopt, nullptr},
      {R"([-1,0,0])", std::nullopt, nullptr},
      {R"([1,2])", std::nullopt, nullptr},
      {R"({"red":5,"green":6})", std::nullopt, "missing field `blue`"},
      {R"(42)", std::nullopt,
       "data did not match any colour form: expected a \"#\" text, a list or an object of red, green, blue and alpha"},
      {R"(true)", std::nullopt,
       "data did not match any colour form: expected a \"#\" text, a list or an object of red, green, blue and alpha"},
  };
  for (const Case& c : cases) {
    auto color = read_color(Json::parse(c.json));
    if (c.color) {
      ASSERT_TRUE(color.ok()) << c.json << ": " << color.message();
      EXPECT_EQ(*color, *c.color) << c.json;
    } else {
      ASSERT_FALSE(color.ok()) << c.json;
      if (c.error) {
        EXPECT_EQ(color.message(), c.error) << c.json;
      }
    }
  }
  // The definition reader passes the colour error through unchanged. "#12345" has five digits, so
  // it gets the length message.
  auto in_definition = read(R"({"backgroundColor":"#12345"})");
  ASSERT_FALSE(in_definition.ok());
  EXPECT_EQ(in_definition.message(), length_error);
}

TEST(WindowPageUrl, TextsFallIntoTheThreeKinds) {
  struct Case {
    const char* text;
    PageUrl::Kind kind;
  };
  // App texts keep their exact spelling as app_path. Anything with a scheme other than http or
  // https counts as a custom protocol.
  const Case cases[] = {
      {"index.html", PageUrl::Kind::App},
      {"/launcher", PageUrl::Kind::App},
      {"sub/page.html?x=1", PageUrl::Kind::App},
      {"https://play.example/launcher", PageUrl::Kind::External},
      {"HTTP://Example.COM", PageUrl::Kind::External},
      {"skelvane://open/game", PageUrl::Kind::CustomProtocol},
      {"about:blank", PageUrl::Kind::CustomProtocol},
  };
  for (const Case& c : cases) {
    auto d = read_window_definition(Json{{"url", c.text}});
    ASSERT_TRUE(d.ok()) << c.text;
    EXPECT_EQ(d->url.kind, c.kind) << c.text;
    if (c.kind == PageUrl::Kind::App) {
      EXPECT_EQ(d->url.app_path, c.text);
    }
  }
}

TEST(WindowPageUrl, AppPagesResolveAgainstTheBasePage) {
  auto base = url::parse("https://play.example/launcher");
  ASSERT_TRUE(base.ok());
  // "index.html" maps to the base URL itself.
  auto index = resolve_page_url(PageUrl::app("index.html"), *base);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->href(), "https://play.example/launcher");  // the base itself, not a file
  auto other = resolve_page_url(PageUrl::app("other.html"), *base);
  ASSERT_TRUE(other.ok());
  // Other app paths resolve like a relative link: the last path segment of the base is replaced.
  EXPECT_EQ(other->href(), "https://play.example/other.html");
  auto external = resolve_page_url(PageUrl::from_text("https://elsewhere.example/x"), *base);
  ASSERT_TRUE(external.ok());
  EXPECT_EQ(external->href(), "https://elsewhere.example/x");
}

}  // namespace
}  // namespace skelvane::config
