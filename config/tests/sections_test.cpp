/*
 * Exercises the plugin configuration sections. The built-in deep-link and updater sections must
 * dump to fixed JSON text. plugin_section must return the stored section, or null when there is
 * none. The link and updater readers must accept the listed forms and refuse the others with exact
 * messages. Updater cases start from the built-in section and change one thing through
 * updater_with, so each case isolates a single rule. The initialise functions are checked to wrap
 * a reader error with the plugin name and its section path.
 */
#include "config/sections.h"

#include <gtest/gtest.h>

#include "skelvane/settings.h"

namespace skelvane::config {
namespace {

TEST(ServiceSections, BuiltSectionsWriteOutInTheirMemberOrder) {
  // The expected text fixes member order as well as values.
  EXPECT_EQ(build_link_section().dump(), R"({"desktop":{"schemes":["skelvane"]}})");
  // The endpoint host and public key are spliced in from settings, so this expectation follows any
  // change to them.
  EXPECT_EQ(build_updater_section().dump(),
            std::string(R"({"endpoints":["https://)") + settings::update_host +
                R"(/storage/v1/object/public/desktop-releases/latest.json"],"pubkey":")" + settings::updater_pubkey +
                R"(","windows":{"installMode":"quiet"}})");
}

TEST(ServiceSections, ServicesWithoutASectionGetNull) {
  PluginSections sections;
  plugin_section_insert(sections, "deep-link", build_link_section());
  plugin_section_insert(sections, "updater", Json::object());
  plugin_section_insert(sections, "updater", build_updater_section());  // replaces
  // Inserting "updater" twice still leaves two entries, and the second value is the one kept.
  EXPECT_EQ(sections.size(), 2u);
  EXPECT_EQ(plugin_section(sections, "updater"), build_updater_section());
  // Lookup is exact. "Updater" differs from "updater" only by case and still misses, as does the
  // empty name.
  for (const char* service : {"opener", "process", "single-instance", "Updater", ""})
    EXPECT_TRUE(plugin_section(sections, service).is_null()) << service;
}

TEST(LinkReader, BuiltInSectionGivesOneSchemeAndNoDomains) {
  auto link = initialize_link_section(build_link_section());
  ASSERT_TRUE(link.ok()) << link.message();
  EXPECT_EQ(link->desktop_schemes(), std::vector<std::string>{"skelvane"});
  EXPECT_TRUE(link->mobile.empty());
  ASSERT_EQ(link->desktop.size(), 1u);
  // The built-in protocol has no domains and no name, and its role falls back to Viewer.
  EXPECT_TRUE(link->desktop[0].domains.empty());
  EXPECT_FALSE(link->desktop[0].name);
  EXPECT_EQ(link->desktop[0].role, ProtocolRole::Viewer);
}

TEST(LinkReader, ReadsBothDesktopFormsAndRefusesOthers) {
  // One message covers every desktop value that is neither a protocol object nor a list of them.
  const std::string neither = "data did not match any form of `desktop`: expected a protocol object or a list of them";
  struct Case {
    const char* json;
    std::vector<std::string> schemes;
    std::string error;  // empty: reads
  };
  // Schemes from all desktop entries are merged without repeats: ["a","b"] and ["b","c"] give a,
  // b, c. An empty desktop list is valid. A bare string, a list of strings, or a string for
  // schemes all get the one `neither` message. Each mobile entry needs a host.
  const Case cases[] = {
      {R"({"desktop":[{"schemes":["a","b"]},{"schemes":["b","c"],"role":"Editor","name":"C"}]})", {"a", "b", "c"}, ""},
      {R"({"desktop":[]})", {}, ""},
      {R"({"desktop":{"schemes":["x"]},"mobile":[{"host":"example.com","pathPrefix":["/open"]}]})", {"x"}, ""},
      {R"({"desktop":"skelvane"})", {}, neither},
      {R"({"desktop":["skelvane"]})", {}, neither},
      {R"({"desktop":{"schemes":"skelvane"}})", {}, neither},
      {R"({"mobile":[]})", {}, "missing field `desktop`"},
      {R"({"desktop":{"schemes":[]},"mobile":[{"scheme":["https"]}]})", {}, "missing field `host`"},
      {R"(null)", {}, "invalid type: expected an object, found null"},
  };
  for (const Case& c : cases) {
    // Json::parse is used directly, so the null case reaches the reader as a JSON null rather than
    // as text.
    auto link = read_link_section(Json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(link.ok()) << c.json << ": " << link.message();
      EXPECT_EQ(link->desktop_schemes(), c.schemes) << c.json;
    } else {
      ASSERT_FALSE(link.ok()) << c.json;
      EXPECT_EQ(link.message(), c.error) << c.json;
    }
  }
}

// The built-in section must give one https endpoint at update_host with kUpdateManifestPath, quiet
// install, no installer arguments and every dangerous or strict flag off.
TEST(UpdaterReader, BuiltInSection) {
  auto updater = initialize_updater_section(build_updater_section());
  ASSERT_TRUE(updater.ok()) << updater.message();
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].scheme(), "https");
  EXPECT_EQ(updater->endpoints[0].hostname(), settings::update_host);
  EXPECT_EQ(updater->endpoints[0].pathname(), kUpdateManifestPath);
  EXPECT_EQ(updater->install_mode(), InstallMode::Quiet);
  EXPECT_TRUE(updater->installer_args().empty());
  EXPECT_FALSE(updater->dangerous_insecure_transport_protocol || updater->dangerous_accept_invalid_certs ||
               updater->dangerous_accept_invalid_hostnames || updater->require_signed_version ||
               updater->allow_downgrades);
  EXPECT_EQ(updater->pubkey.size(), 152u);
  // The key must come through unchanged from settings.
  EXPECT_EQ(updater->pubkey, settings::updater_pubkey);
}

// The built-in section with `change` applied.
Json updater_with(const std::function<void(Json&)>& change) {
  Json section = build_updater_section();
  change(section);
  return section;
}

TEST(UpdaterReader, RulesAndTheirTexts) {
  const std::string insecure(kInsecureEndpointMessage);
  struct Case {
    const char* name;
    Json section;
    std::string error;  // empty: reads
  };
  // Every endpoint must be https, including the second of two ("ftp" fails), unless the
  // insecure-transport flag is set. The flag may be spelled in camelCase or kebab form. Setting
  // both spellings is a duplicate, reported under the camelCase name. An absent endpoints list is
  // accepted.
  const Case cases[] = {
      {"http endpoint", updater_with([](Json& s) { s["endpoints"] = {"http://u.example/latest.json"}; }), insecure},
      {"second endpoint http", updater_with([](Json& s) {
         s["endpoints"] = {"https://a.example/x", "ftp://b.example/x"};
       }),
       insecure},
      {"http allowed by the flag", updater_with([](Json& s) {
         s["endpoints"] = {"http://u.example/latest.json"};
         s["dangerousInsecureTransportProtocol"] = true;
       }),
       ""},
      {"flag in its other form", updater_with([](Json& s) {
         s["endpoints"] = {"http://u.example/latest.json"};
         s["dangerous-insecure-transport-protocol"] = true;
       }),
       ""},
      {"flag in both forms", updater_with([](Json& s) {
         s["dangerousInsecureTransportProtocol"] = true;
         s["dangerous-insecure-transport-protocol"] = true;
       }),
       "duplicate field `dangerousInsecureTransportProtocol`"},
      {"no endpoints", updater_with([](Json& s) { s.erase("endpoints"); }), ""},
      {"endpoint not a URL", updater_with([](Json& s) { s["endpoints"] = {"latest.json"}; }), "?"},
      {"no pubkey", updater_with([](Json& s) { s.erase("pubkey"); }), "missing field `pubkey`"},
      {"pubkey not text", updater_with([](Json& s) { s["pubkey"] = 5; }),
       "invalid type for `pubkey`: expected a string, found a number"},
      {"unknown install mode", updater_with([](Json& s) { s["windows"]["installMode"] = "silent"; }),
       "unknown variant `silent` for `installMode`, expected one of `basicUi`, `quiet`, `passive`"},
      {"install mode in both forms", updater_with([](Json& s) { s["windows"]["install-mode"] = "quiet"; }),
       "duplicate field `installMode`"},
  };
  for (const Case& c : cases) {
    auto updater = read_updater_section(c.section);
    if (c.error.empty()) {
      EXPECT_TRUE(updater.ok()) << c.name << ": " << updater.message();
    } else {
      ASSERT_FALSE(updater.ok()) << c.name;
      // "?" marks a case where only the refusal is checked, not its text.
      if (c.error != "?") {
        EXPECT_EQ(updater.message(), c.error) << c.name;
      }
    }
  }
}

// The built-in section says quiet, so dropping windows or emptying it shows the Passive fallback.
// The third case shows kebab keys for install mode and installer arguments.
TEST(UpdaterReader, WindowsMemberDefaults) {
  auto none = read_updater_section(updater_with([](Json& s) { s.erase("windows"); }));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->windows);
  EXPECT_EQ(none->install_mode(), InstallMode::Passive);

  auto empty = read_updater_section(updater_with([](Json& s) { s["windows"] = Json::object(); }));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->install_mode(), InstallMode::Passive);

  auto args = read_updater_section(updater_with([](Json& s) {
    s["windows"] = {{"install-mode", "basicUi"}, {"installer-args", {"/S", "/D=x"}}};
  }));
  ASSERT_TRUE(args.ok()) << args.message();
  EXPECT_EQ(args->install_mode(), InstallMode::BasicUi);
  EXPECT_EQ(args->installer_args(), (std::vector<std::string>{"/S", "/D=x"}));
}

// The initialise functions prefix the reader's message with the plugin name and its section path,
// and keep the reader's own wording at the end.
TEST(UpdaterReader, InitialisationErrorNamesThePluginAndItsSection) {
  auto updater = initialize_updater_section(updater_with([](Json& s) { s["endpoints"] = {"http://u.example/x"}; }));
  ASSERT_FALSE(updater.ok());
  EXPECT_EQ(updater.message(),
            "failed to initialize plugin `updater`: error deserializing 'plugins.updater' within the built-in "
            "configuration: The configured updater endpoint must use a secure protocol like `https`.");
  auto link = initialize_link_section(Json(nullptr));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.message(),
            "failed to initialize plugin `deep-link`: error deserializing 'plugins.deep-link' within the built-in "
            "configuration: invalid type: expected an object, found null");
}

}  // namespace
}  // namespace skelvane::config
