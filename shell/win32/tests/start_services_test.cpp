// The Windows start's service list: the five client services in their fixed
// order, the updater among them with the built-in section, reachable by page
// calls. No web view is needed: the list is made from its parts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core/resource_table.h"
#include "bridge/core/scripts.h"
#include "bridge/core/services.h"
#include "config/sections.h"
#include "shell/win32/host/services.h"
#include "shell/win32/host/start.h"
#include "skelvane/settings.h"

namespace skelvane::shell::win32 {
namespace {

// Process control that never ends the process: a request to exit is refused, and the two exits
// that cannot return abort at once instead.
class NoProcess final : public services::ProcessControl {
 public:
  bool request_exit(int) override { return false; }
  void set_restart_on_exit() override {}
  void exit_cleanup() override {}
  [[noreturn]] void exit_process(int) override { std::abort(); }
  [[noreturn]] void restart_process() override { std::abort(); }
};

// Runs each task at once on the calling thread.
class InlineRuntime final : public bridge::TaskRuntime {
 public:
  // Each spawned task runs before spawn returns, so work the updater starts for a call has already
  // replied by the time route returns, and the test can read the reply straight away.
  void spawn(std::function<void()> task) override { task(); }
  size_t worker_count() const override { return 1; }
  bool on_worker_thread() const override { return true; }
};

// The launch arguments the updater context must keep unchanged: the executable first, then a link
// the client was started with.
const std::vector<std::string> kLaunch{"C:\\Program Files\\Skelvane\\skelvane.exe", "skelvane://join/1"};

TEST(StartServices, UpdaterSettingsFromTheBuiltInSection) {
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  // The long-path prefix is kept, because the test expects the path to come back exactly as given.
  const std::wstring exe = L"\\\\?\\C:\\Program Files\\Skelvane\\skelvane.exe";
  // The executable argument is either a path or an Error. Either way the settings are built from
  // the embedded section of the app context.
  auto deps = updater_service_settings(context, kLaunch, exe);
  ASSERT_TRUE(deps.ok()) << deps.message();
  EXPECT_EQ(deps->config.endpoints,
            std::vector<std::string>{std::string("https://") + settings::update_host +
                                     "/storage/v1/object/public/desktop-releases/latest.json"});
  EXPECT_EQ(deps->config.pubkey, settings::updater_pubkey);
  EXPECT_EQ(deps->config.install_mode, update::InstallMode::Quiet);
  EXPECT_EQ(deps->context.package_name, "Skelvane");
  EXPECT_EQ(deps->context.current_version, "0.8.3");
  EXPECT_EQ(deps->context.user_agent, "skelvane-updater/0.8.3");
  EXPECT_EQ(deps->context.launch_arguments, kLaunch);
  ASSERT_TRUE(deps->context.executable_path.ok());
  EXPECT_EQ(deps->context.executable_path->wstring(), exe);

  // A path the start could not take reaches the updater as its error.
  auto missing = updater_service_settings(context, kLaunch, Error{"path not found"});
  ASSERT_TRUE(missing.ok());
  ASSERT_FALSE(missing->context.executable_path.ok());
  EXPECT_EQ(missing->context.executable_path.error().message, "path not found");
}

TEST(StartServices, FiveServicesInOrderWithTheUpdaterTakingCalls) {
  const config::AppContext context = config::build_app_context(config::EmbeddedAssetTable{});
  auto deps = updater_service_settings(context, kLaunch, std::wstring(L"C:\\skelvane.exe"));
  ASSERT_TRUE(deps.ok()) << deps.message();
  InlineRuntime runtime;
  bridge::ResourceTable table;
  // The runtime and resource table are filled in after the settings are built. Every web view gets
  // the same table from the callback.
  deps->runtime = &runtime;
  deps->resources = [&table](const bridge::WebViewInfo&) -> bridge::ResourceTable& { return table; };

  // The link state reads the "deep-link" plugin section, and its callback ignores every link it is
  // handed.
  auto links = std::make_shared<LinkServiceState>(config::plugin_section(context.builtInConfig.pluginSections, "deep-link"),
                                                  [](std::string_view, const std::string&) {});
  bridge::AccessState access(context.permissionCatalog, context.accessTable);
  NoProcess process;
  bridge::ServiceStore store;
  // client_services turns the parts into services, and the store must accept each one.
  for (auto& service : client_services(ClientServiceParts{
           links, std::make_shared<RegistrySchemeRegistrar>(context.builtInConfig.appId), &access, &process,
           std::move(*deps)}))
    ASSERT_TRUE(store.add(std::move(service)).ok());

  // Names come back in the order the services were added, so this pins the order of
  // client_services.
  EXPECT_EQ(store.names(), (std::vector<std::string>{"single-instance", "deep-link", "opener", "process", "updater"}));
  // Of the five services, only one page script reaches the store: the link-click script.
  EXPECT_EQ(store.page_scripts(), std::vector<std::string>{bridge::link_click_script()});

  // A check with an argument of the wrong type is answered by the updater
  // itself (no request is made); an unknown operation is not taken.
  std::optional<bridge::PageCallReply> reply;
  bridge::PageCall call;
  call.cmd = "check";
  // The timeout is a string where a number belongs, so the updater fails the call before it makes
  // any request.
  call.body = bridge::Json{{"timeout", "soon"}};
  call.responder = std::make_shared<bridge::Responder>([&reply](bridge::PageCallReply r) { reply = std::move(r); });
  // The call counts as Taken even though it failed: the updater owned it and answered through the
  // responder with a failure.
  EXPECT_EQ(store.route("updater", call), bridge::ServiceStore::Routed::Taken);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(std::holds_alternative<bridge::ReplyFailure>(*reply));
  const auto text = std::get<bridge::ReplyFailure>(*reply).value.get<std::string>();
  EXPECT_NE(text.find("timeout"), std::string::npos) << text;

  bridge::PageCall other;
  other.cmd = "rollback";
  // An operation a service does not know is NotTaken, and no responder is needed because none is
  // called.
  EXPECT_EQ(store.route("updater", other), bridge::ServiceStore::Routed::NotTaken);
  EXPECT_EQ(store.route("single-instance", other), bridge::ServiceStore::Routed::NotTaken);
}

}  // namespace
}  // namespace skelvane::shell::win32
