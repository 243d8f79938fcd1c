#include "shell/core/bridge_link.h"

#include <gtest/gtest.h>

#include "bridge/core/scripts.h"
#include "shell/core/tests/fake_host.h"

namespace skelvane::shell {
namespace {

// The shell's own page scripts reach every web view, each once, in the order
// of their services in the store: path, event, window (the drag regions).
TEST(BridgeLinkTest, WebViewsGetTheShellServiceScriptsInStoreOrder) {
  const bridge::PagePlatform platform = bridge::PagePlatform::linux_webkit();
  fakes::FakeHost host;
  Application app(host);
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  bridge::AccessState access(context.permissionCatalog, context.accessTable);
  BridgeLink link(app, context, access, "0123456789abcdefghij", platform);

  std::string all;
  for (const auto& script : link.scripts_for("main")) all += script.source + "\n";
  const std::string wrapped[] = {bridge::path_service_script(platform), bridge::event_service_script(),
                                 bridge::drag_region_script()};
  size_t last = 0;
  for (const std::string& script : wrapped) {
    const std::string text = "(function () { " + script + " })();";
    const size_t at = all.find(text);
    ASSERT_NE(at, std::string::npos) << "missing:\n" << script.substr(0, 200);
    EXPECT_EQ(all.find(text, at + 1), std::string::npos) << "twice:\n" << script.substr(0, 200);
    EXPECT_GT(at, last) << "out of order:\n" << script.substr(0, 200);
    last = at;
  }
}

}  // namespace
}  // namespace skelvane::shell
