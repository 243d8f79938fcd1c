/*
 * Checks that an updater section read from JSON becomes the service's config: endpoint placeholder
 * filling, install mode, installer arguments and the downgrade and signed-version flags. Passive
 * is the install mode when the windows block is absent. It also checks the user agent and that the
 * built-in public key decodes.
 */
#include "update/service_config.h"

#include <gtest/gtest.h>

#include "skelvane/settings.h"
#include "update/signature.h"

using namespace skelvane::update;

TEST(ServiceConfig, FromTheBuiltInSectionShape) {
  auto section = skelvane::config::read_updater_section(nlohmann::json::parse(
      R"({"endpoints": ["https://storage.example/latest.json?v={{current_version}}"], "pubkey": "k",
          "windows": {"installMode": "quiet", "installerArgs": ["/D=x"]}, "allowDowngrades": true})"));
  ASSERT_TRUE(section.ok()) << section.message();
  // updater_config_from is only reached after the assert above has stopped the test on a failed
  // read.
  auto c = updater_config_from(*section);
  ASSERT_EQ(c.endpoints.size(), 1u);
  // The query keeps its braces; the placeholder replacement handles either form.
  auto u = endpoint_url(c.endpoints[0], "0.8.3", "windows", "x86_64", std::string("nsis"));
  ASSERT_TRUE(u.ok()) << u.message();
  EXPECT_EQ(u->href(), "https://storage.example/latest.json?v=0.8.3");
  EXPECT_EQ(c.install_mode, InstallMode::Quiet);
  EXPECT_EQ(c.installer_args, std::vector<std::string>{"/D=x"});
  EXPECT_TRUE(c.allow_downgrades);
  EXPECT_FALSE(c.require_signed_version);

  // A section holding only the key leaves installMode unset, so Passive is the expected fallback.
  auto passive = skelvane::config::read_updater_section(nlohmann::json::parse(R"({"pubkey": "k"})"));
  ASSERT_TRUE(passive.ok());
  EXPECT_EQ(updater_config_from(*passive).install_mode, InstallMode::Passive);
  EXPECT_EQ(updater_user_agent(skelvane::settings::version), "skelvane-updater/0.8.3");
}

TEST(ServiceConfig, BuiltInPublicKeyIsAMinisignKey) {
  EXPECT_EQ(std::string_view(skelvane::settings::updater_pubkey).size(), 152u);
  auto key = decode_public_key(skelvane::settings::updater_pubkey);
  EXPECT_TRUE(key.ok()) << key.message();
}
