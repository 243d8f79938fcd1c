/*
 * Reads window definitions from JSON into WindowDefinition, starting from the defaults and
 * overwriting only the keys present. read_window_definition passes the object to read_fields along
 * with a table of accepted key spellings. For each key found, the index read_fields reports
 * selects the matching kFields entry, whose read_member instantiation calls the read_into overload
 * for that member's type. Any reader error ends the read with a message naming the key's camelCase
 * form. Colours, page URLs and the main window's preset are also built here.
 */
#include "config/window.h"

#include "platform/common/ascii.h"

namespace skelvane::config {

namespace {

// Accepts "#" followed by 3, 6 or 8 hex digits. 3 digits give an opaque colour with each digit
// doubled, 6 give opaque RGB, and 8 add an alpha byte from the last pair.
Result<Color> color_from_hex(std::string_view text) {
  // This check comes first, so "fff" is refused for the missing "#" before its length is looked
  // at.
  if (text.empty() || text[0] != '#')
    return Error{"Invalid hex color `" + std::string(text) + "`, it must start with `#`"};
  std::string_view digits = text.substr(1);
  // Length is tested before the digits, so "#ffff" gets the length message even though every
  // character is a hex digit.
  if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8)
    return Error{"Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff"};
  // Sized for the longest form; only the first digits.size() entries are filled.
  std::array<int, 8> d{};
  for (size_t i = 0; i < digits.size(); ++i) {
    // hex_value gives a negative number for a non-hex character, and the next check turns that
    // into an error naming the character.
    d[i] = hex_value(static_cast<unsigned char>(digits[i]));
    if (d[i] < 0)
      return Error{"Invalid hex color `" + std::string(text) + "`: `" + digits[i] + "` is not a hexadecimal digit"};
  }
  // Multiplying by 17 repeats a digit in both halves of the byte: "#1a2" gives 1*17 = 0x11, 10*17
  // = 0xaa, 2*17 = 0x22.
  if (digits.size() == 3)
    return Color{static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17), static_cast<uint8_t>(d[2] * 17),
                 255};
  // Pair i is digits 2i and 2i+1, high half first: "#050608" gives 0*16+5 = 5, then 6, then 8.
  auto byte = [&d](int i) { return static_cast<uint8_t>(d[2 * i] * 16 + d[2 * i + 1]); };
  return Color{byte(0), byte(1), byte(2), digits.size() == 8 ? byte(3) : uint8_t{255}};
}

// Accepts a JSON integer from 0 to 255, stored either unsigned or signed. -1 fails both tests, as
// do 256, any fraction and any non-number. Each of these becomes an invalid-type error naming
// channel.
Result<uint8_t> color_byte(const Json& value, std::string_view channel) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 255) return static_cast<uint8_t>(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= 255)
    return static_cast<uint8_t>(value.get<int64_t>());
  return invalid_type(channel, "an integer from 0 to 255", value);
}

// Returned when a colour is neither a string, an array nor an object, e.g. 42 or true.
const char* const kNoColorForm =
    "data did not match any colour form: expected a \"#\" text, a list or an object of red, green, blue and alpha";

}  // namespace

// Picks the form by JSON type: a string goes to the hex reader, an array holds 3 or 4 channel
// integers, and an object has red, green, blue and an optional alpha.
Result<Color> read_color(const Json& value) {
  if (value.is_string()) return color_from_hex(value.get_ref<const std::string&>());
  if (value.is_array()) {
    if (value.size() != 3 && value.size() != 4) return Error{"invalid colour list: expected 3 or 4 values"};
    // Alpha starts at 255, so the list [5,6,8] gives an opaque colour.
    std::array<uint8_t, 4> c{0, 0, 0, 255};
    // Channel names for error messages, indexed like the list entries.
    static constexpr std::string_view names[] = {"red", "green", "blue", "alpha"};
    for (size_t i = 0; i < value.size(); ++i) {
      auto b = color_byte(value[i], names[i]);
      if (!b.ok()) return b.error();
      c[i] = *b;
    }
    return Color{c[0], c[1], c[2], c[3]};
  }
  if (value.is_object()) {
    static constexpr FieldForms forms[] = {{"red"}, {"green"}, {"blue"}, {"alpha"}};
    std::array<uint8_t, 4> c{0, 0, 0, 255};
    // Records which channels appeared; the required ones are checked after all members are read.
    std::array<bool, 4> given{};
    auto r = read_fields(value, forms, [&](size_t i, const Json& v) -> Result<void> {
      auto b = color_byte(v, forms[i].name);
      if (!b.ok()) return b.error();
      c[i] = *b;
      given[i] = true;
      return {};
    });
    if (!r.ok()) return r.error();
    // Only red, green and blue are required; alpha keeps 255 when absent.
    for (size_t i = 0; i < 3; ++i)
      if (!given[i]) return Error{"missing field `" + std::string(forms[i].name) + "`"};
    return Color{c[0], c[1], c[2], c[3]};
  }
  return Error{kNoColorForm};
}

// Text that does not parse as a URL on its own, such as "index.html" or "/launcher", is kept as an
// app path. An http or https URL becomes External, and any other scheme, e.g. "about:blank",
// becomes CustomProtocol.
PageUrl PageUrl::from_text(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed.ok()) return app(std::string(text));
  bool web = parsed->scheme() == "http" || parsed->scheme() == "https";
  return PageUrl{web ? Kind::External : Kind::CustomProtocol, std::move(parsed).value(), {}};
}

Result<url::Url> resolve_page_url(const PageUrl& page, const url::Url& base) {
  // External and custom-protocol pages already hold a parsed address, so the base is ignored.
  if (page.kind != PageUrl::Kind::App) return page.address;
  if (page.app_path == "index.html") return base;
  return url::parse(page.app_path, &base);
}

namespace {

// One reader per member type.
Result<void> read_into(std::string& out, const Json& v, std::string_view name) {
  auto r = read_string(v, name);
  if (!r.ok()) return r.error();
  out = std::move(r).value();
  return {};
}
Result<void> read_into(bool& out, const Json& v, std::string_view name) {
  auto r = read_bool(v, name);
  if (!r.ok()) return r.error();
  out = *r;
  return {};
}
Result<void> read_into(double& out, const Json& v, std::string_view name) {
  auto r = read_number(v, name);
  if (!r.ok()) return r.error();
  out = *r;
  return {};
}
// Any string is accepted here, because from_text falls back to an app path when parsing fails.
Result<void> read_into(PageUrl& out, const Json& v, std::string_view name) {
  auto r = read_string(v, name);
  if (!r.ok()) return r.error();
  out = PageUrl::from_text(*r);
  return {};
}
// Unlike a page URL, this member must parse. The parser's message follows the key name in the
// error.
Result<void> read_into(url::Url& out, const Json& v, std::string_view name) {
  auto r = read_string(v, name);
  if (!r.ok()) return r.error();
  auto parsed = url::parse(*r);
  if (!parsed.ok()) return Error{"invalid value for `" + std::string(name) + "`: " + parsed.message()};
  out = std::move(parsed).value();
  return {};
}
// The key name is unused: colour errors pass through as read_color words them, which is why a bad
// backgroundColor reports the hex length message.
Result<void> read_into(Color& out, const Json& v, std::string_view) {
  auto r = read_color(v);
  if (!r.ok()) return r.error();
  out = *r;
  return {};
}
Result<void> read_into(PreventOverflow& out, const Json& v, std::string_view name) {
  // A boolean is stored directly. An object gives a margin whose width and height must both be
  // present as unsigned 32-bit values.
  if (v.is_boolean()) {
    out = v.get<bool>();
    return {};
  }
  if (!v.is_object()) return invalid_type(name, "a boolean or an object with `width` and `height`", v);
  static constexpr FieldForms forms[] = {{"width"}, {"height"}};
  std::array<std::optional<uint32_t>, 2> size;
  auto r = read_fields(v, forms, [&](size_t i, const Json& value) -> Result<void> {
    auto n = read_u32(value, forms[i].name);
    if (!n.ok()) return n.error();
    size[i] = *n;
    return {};
  });
  if (!r.ok()) return r;
  // Both members are required; the first one missing is reported.
  for (size_t i = 0; i < 2; ++i)
    if (!size[i]) return Error{"missing field `" + std::string(forms[i].name) + "`"};
  out = OverflowMargin{*size[0], *size[1]};
  return {};
}
// Both x and y are required numbers; fractions are allowed.
Result<void> read_into(LogicalPosition& out, const Json& v, std::string_view name) {
  if (!v.is_object()) return invalid_type(name, "an object with `x` and `y`", v);
  static constexpr FieldForms forms[] = {{"x"}, {"y"}};
  std::array<std::optional<double>, 2> xy;
  auto r = read_fields(v, forms, [&](size_t i, const Json& value) -> Result<void> {
    auto n = read_number(value, forms[i].name);
    if (!n.ok()) return n.error();
    xy[i] = *n;
    return {};
  });
  if (!r.ok()) return r;
  for (size_t i = 0; i < 2; ++i)
    if (!xy[i]) return Error{"missing field `" + std::string(forms[i].name) + "`"};
  out = LogicalPosition{*xy[0], *xy[1]};
  return {};
}
// Requires exactly 16 entries, each 0 to 255, and any bad entry gets the same whole-list message.
// Entries before a bad one are already written to out when the error returns.
Result<void> read_into(std::array<uint8_t, 16>& out, const Json& v, std::string_view name) {
  if (!v.is_array() || v.size() != 16) return invalid_type(name, "a list of 16 bytes", v);
  for (size_t i = 0; i < 16; ++i) {
    auto b = color_byte(v[i], name);
    if (!b.ok()) return invalid_type(name, "a list of 16 bytes", v);
    out[i] = *b;
  }
  return {};
}

// Compares the text with each spelling in table order. The expected list grows as entries are
// passed, so it is complete only when nothing matched, the one case where it is used: "blue" for
// theme gives "expected one of `light`, `dark`".
template <class E, size_t N>
Result<void> read_enum(E& out, const Json& v, std::string_view name,
                       const std::pair<std::string_view, E> (&values)[N]) {
  if (!v.is_string()) return invalid_type(name, "a string", v);
  const std::string& text = v.get_ref<const std::string&>();
  std::string expected;
  for (const auto& [spelling, value] : values) {
    if (spelling == text) {
      out = value;
      return {};
    }
    expected += (expected.empty() ? "`" : ", `") + std::string(spelling) + "`";
  }
  return Error{"unknown value `" + text + "` for `" + std::string(name) + "`, expected one of " + expected};
}
Result<void> read_into(Theme& out, const Json& v, std::string_view name) {
  static constexpr std::pair<std::string_view, Theme> values[] = {{"light", Theme::Light}, {"dark", Theme::Dark}};
  return read_enum(out, v, name, values);
}
Result<void> read_into(TitleBarStyle& out, const Json& v, std::string_view name) {
  static constexpr std::pair<std::string_view, TitleBarStyle> values[] = {{"visible", TitleBarStyle::Visible},
                                                                          {"transparent", TitleBarStyle::Transparent},
                                                                          {"overlay", TitleBarStyle::Overlay}};
  return read_enum(out, v, name, values);
}
Result<void> read_into(ScrollBarStyle& out, const Json& v, std::string_view name) {
  static constexpr std::pair<std::string_view, ScrollBarStyle> values[] = {
      {"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}};
  return read_enum(out, v, name, values);
}
Result<void> read_into(BackgroundThrottling& out, const Json& v, std::string_view name) {
  static constexpr std::pair<std::string_view, BackgroundThrottling> values[] = {
      {"disabled", BackgroundThrottling::Disabled},
      {"suspend", BackgroundThrottling::Suspend},
      {"throttle", BackgroundThrottling::Throttle}};
  return read_enum(out, v, name, values);
}
// effects is required; state, radius and color are optional. Everything is read into a local copy,
// which reaches out only after all of it succeeded.
Result<void> read_into(WindowEffects& out, const Json& v, std::string_view name) {
  if (!v.is_object()) return invalid_type(name, "an object", v);
  static constexpr FieldForms forms[] = {{"effects"}, {"state"}, {"radius"}, {"color"}};
  WindowEffects effects;
  bool has_effects = false;
  auto r = read_fields(v, forms, [&](size_t i, const Json& value) -> Result<void> {
    // The index follows the forms order: 0 is effects, 1 is state, 2 is radius, and anything else
    // is color.
    switch (i) {
      case 0: {
        auto list = read_string_list(value, "effects");
        if (!list.ok()) return list.error();
        effects.effects = std::move(list).value();
        has_effects = true;
        return {};
      }
      case 1: return read_into(effects.state.emplace(), value, "state");
      case 2: return read_into(effects.radius.emplace(), value, "radius");
      default: return read_into(effects.color.emplace(), value, "color");
    }
  });
  if (!r.ok()) return r;
  if (!has_effects) return Error{"missing field `effects`"};
  out = std::move(effects);
  return {};
}
// JSON null clears the member, so "maxWidth":null leaves it unset. Otherwise a fresh T is read and
// assigned only on success, so a failed read leaves the earlier value in place.
template <class T>
Result<void> read_into(std::optional<T>& out, const Json& v, std::string_view name) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_into(value, v, name); !r.ok()) return r;
  out = std::move(value);
  return {};
}

using FieldReader = Result<void> (*)(WindowDefinition&, const Json&, std::string_view);

// Binds a member pointer at compile time so each table row holds a plain function pointer.
// Overload resolution on the member's type picks the reader.
template <auto Member>
Result<void> read_member(WindowDefinition& d, const Json& v, std::string_view name) {
  return read_into(d.*Member, v, name);
}

// One table row: the accepted key spellings, and the reader for the member they fill.
struct Field {
  FieldForms forms;
  FieldReader read;
};

// The key as the configuration file spells it, then the member it fills and
// the key's other accepted forms.
#define SK_FIELD(key, member, ...) \
  Field { FieldForms{key, {__VA_ARGS__}}, &read_member<&WindowDefinition::member> }

// The reader's keys, in the definition's declared order.
const Field kFields[] = {
    SK_FIELD("label", label),
    SK_FIELD("create", create),
    SK_FIELD("url", url),
    SK_FIELD("userAgent", user_agent, "user-agent"),
    SK_FIELD("dragDropEnabled", drag_drop_enabled, "drag-drop-enabled"),
    SK_FIELD("center", center),
    SK_FIELD("x", x),
    SK_FIELD("y", y),
    SK_FIELD("width", width),
    SK_FIELD("height", height),
    SK_FIELD("minWidth", min_width, "min-width"),
    SK_FIELD("minHeight", min_height, "min-height"),
    SK_FIELD("maxWidth", max_width, "max-width"),
    SK_FIELD("maxHeight", max_height, "max-height"),
    SK_FIELD("preventOverflow", prevent_overflow, "prevent-overflow"),
    SK_FIELD("resizable", resizable),
    SK_FIELD("maximizable", maximizable),
    SK_FIELD("minimizable", minimizable),
    SK_FIELD("closable", closable),
    SK_FIELD("title", title),
    SK_FIELD("fullscreen", fullscreen),
    SK_FIELD("focus", focus),
    SK_FIELD("focusable", focusable),
    SK_FIELD("transparent", transparent),
    SK_FIELD("maximized", maximized),
    SK_FIELD("visible", visible),
    SK_FIELD("decorations", decorations),
    SK_FIELD("alwaysOnBottom", always_on_bottom, "always-on-bottom"),
    SK_FIELD("alwaysOnTop", always_on_top, "always-on-top"),
    SK_FIELD("visibleOnAllWorkspaces", visible_on_all_workspaces, "visible-on-all-workspaces"),
    SK_FIELD("contentProtected", content_protected, "content-protected"),
    SK_FIELD("skipTaskbar", skip_taskbar, "skip-taskbar"),
    SK_FIELD("windowClassname", window_classname),
    SK_FIELD("noRedirectionBitmap", no_redirection_bitmap, "no-redirection-bitmap"),
    SK_FIELD("theme", theme),
    SK_FIELD("titleBarStyle", title_bar_style, "title-bar-style"),
    SK_FIELD("trafficLightPosition", traffic_light_position, "traffic-light-position"),
    SK_FIELD("hiddenTitle", hidden_title, "hidden-title"),
    SK_FIELD("acceptFirstMouse", accept_first_mouse, "accept-first-mouse"),
    SK_FIELD("tabbingIdentifier", tabbing_identifier, "tabbing-identifier"),
    SK_FIELD("additionalBrowserArgs", additional_browser_args, "additional-browser-args"),
    SK_FIELD("shadow", shadow),
    SK_FIELD("windowEffects", window_effects, "window-effects"),
    SK_FIELD("incognito", incognito),
    SK_FIELD("parent", parent),
    SK_FIELD("proxyUrl", proxy_url, "proxy-url"),
    SK_FIELD("zoomHotkeysEnabled", zoom_hotkeys_enabled, "zoom-hotkeys-enabled"),
    SK_FIELD("browserExtensionsEnabled", browser_extensions_enabled, "browser-extensions-enabled"),
    SK_FIELD("useHttpsScheme", use_https_scheme, "use-https-scheme"),
    SK_FIELD("devtools", devtools),
    SK_FIELD("backgroundColor", background_color, "background-color"),
    SK_FIELD("backgroundThrottling", background_throttling, "background-throttling"),
    SK_FIELD("javascriptDisabled", javascript_disabled, "javascript-disabled"),
    SK_FIELD("allowLinkPreview", allow_link_preview, "allow-link-preview"),
    SK_FIELD("disableInputAccessoryView", disable_input_accessory_view, "disable-input-accessory-view",
             "disable_input_accessory_view"),
    SK_FIELD("dataDirectory", data_directory, "data-directory"),
    SK_FIELD("dataStoreIdentifier", data_store_identifier, "data-store-identifier"),
    SK_FIELD("scrollBarStyle", scroll_bar_style, "scroll-bar-style"),
    SK_FIELD("limitNavigationsToAppBoundDomains", limit_navigations_to_app_bound_domains,
             "limit-navigations-to-app-bound-domains"),
    SK_FIELD("activityName", activity_name, "activity-name"),
    SK_FIELD("createdByActivityName", created_by_activity_name, "created-by-activity-name"),
    SK_FIELD("requestedBySceneIdentifier", requested_by_scene_identifier, "requested-by-scene-identifier"),
    SK_FIELD("generalAutofillEnabled", general_autofill_enabled, "general-autofill-enabled"),
};

#undef SK_FIELD

// The tests pin this count at 63 through window_definition_field_count.
constexpr size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// The spellings are copied out of kFields once, on the first call, in the same order. An index
// reported by read_fields is therefore also an index into kFields.
const std::array<FieldForms, kFieldCount>& field_forms() {
  static const auto forms = [] {
    std::array<FieldForms, kFieldCount> out{};
    for (size_t i = 0; i < kFieldCount; ++i) out[i] = kFields[i].forms;
    return out;
  }();
  return forms;
}

}  // namespace

size_t window_definition_field_count() { return kFieldCount; }

// Starts from a default-constructed definition, so absent keys keep their defaults and {} equals
// WindowDefinition{}.
Result<WindowDefinition> read_window_definition(const Json& object) {
  if (!object.is_object())
    return Error{"invalid type: expected a window definition object, found " + std::string(json_kind(object))};
  WindowDefinition definition;
  auto r = read_fields(object, field_forms(), [&definition](size_t i, const Json& value) {
    // The error uses the camelCase name, so "min-width":true is reported as `minWidth`.
    return kFields[i].read(definition, value, kFields[i].forms.name);
  });
  // On any error the partly filled definition is dropped.
  if (!r.ok()) return r.error();
  return definition;
}

// A JSON syntax error is returned as the parser gives it; otherwise the parsed value goes through
// the object reader.
Result<WindowDefinition> read_window_definition(std::string_view json_text) {
  auto parsed = parse_json_text(json_text);
  if (!parsed.ok()) return parsed.error();
  return read_window_definition(*parsed);
}

// The defaults plus nine changes: centring, size and minimum size, title, no decorations, a fixed
// background colour, and a user agent built from app_name, so "Skelvane" gives
// "SkelvaneDesktop/1.0".
WindowDefinition main_window_definition(std::string_view app_name) {
  WindowDefinition d;
  d.label = "main";
  d.user_agent = std::string(app_name) + "Desktop/1.0";
  d.center = true;
  d.width = 960;
  d.height = 580;
  d.min_width = 760;
  d.min_height = 500;
  d.title = std::string(app_name);
  d.decorations = false;
  d.background_color = Color{5, 6, 8, 255};
  return d;
}

}  // namespace skelvane::config
