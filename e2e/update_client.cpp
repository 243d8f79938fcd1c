// The Linux client of the update end-to-end test, never shipped: the same
// start with the public key made for this build tree in the updater section
// (or the one the test names, for a key made as the studio guide makes it),
// and the manifest endpoint and the certificate authority that the test
// names. The shipped client takes none of these from its environment.
#include <cstdlib>
#include <utility>

#include "config/sections.h"
#include "shell/gtk/platform.h"
#include "src/app/start.h"
#include "testkey.h"

int main(int argc, char** argv) {
  namespace config = skelvane::config;
  skelvane::shell::gtk::prepare_main_thread();
  skelvane::client::StartVariant variant;
  variant.context = [](config::AppContext& context) {
    auto& sections = context.built_in_config.plugin_sections;
    config::Json section = config::plugin_section(sections, "updater");
    const char* pubkey = std::getenv("SKELVANE_TEST_UPDATER_PUBKEY");
    config::json_object_insert(section, "pubkey", pubkey && *pubkey ? pubkey : SKELVANE_TEST_UPDATER_PUBKEY);
    if (const char* endpoint = std::getenv("SKELVANE_TEST_UPDATE_ENDPOINT"))
      config::json_object_insert(section, "endpoints", config::Json::array({endpoint}));
    config::plugin_section_insert(sections, "updater", std::move(section));
  };
  variant.updater = [](skelvane::update::UpdaterContext& updater) {
    if (const char* ca = std::getenv("SSL_CERT_FILE")) updater.http_options.ca_file = ca;
  };
  skelvane::client::start_app(*skelvane::shell::gtk::make_platform(argc, argv), variant);
}
