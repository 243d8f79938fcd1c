// Joins the page bridge to the application: the bridge's view of the web-view
// table, the two transports in, window events out, and the shell's own
// services in their store order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/admission/admission.h"
#include "bridge/core/bridge.h"
#include "bridge/core/resource_table.h"
#include "config/app_context.h"
#include "shell/core/app.h"

namespace skelvane::shell {

class BridgeLink;

// What the client adds to the shell's bridge.
struct BridgeLinkOptions {
  // Adds the client's services; runs once the bridge exists and before the
  // shell's own services, so the client's come first in the store.
  std::function<void(BridgeLink&)> add_services;
  // The package kind the executable was shipped in, for the "app" service;
  // none for an unmarked executable.
  std::optional<std::string> bundle_type;
};

class BridgeLink final : public bridge::BridgeHost, public PageHandlers {
 public:
  // The client's services come first in `services`, then the shell's own.
  // Every call is admitted through `access` (the capability tables behind the
  // access lock). `router` is the client's command router (empty: the bridge
  // takes no bare command). Every web view the application creates gets
  // scripts_for().
  BridgeLink(Application& app, const config::AppContext& context, bridge::AccessState& access,
             std::string page_call_key, bridge::PagePlatform platform, bridge::CommandRouter router = {},
             BridgeLinkOptions options = {});

  bridge::Bridge& bridge() { return *bridge_; }
  bridge::ServiceStore& services() { return services_; }
  // The records pages hold under resource ids, one table per web view:
  // "plugin:resources|close" and the end of a web view empty them.
  bridge::ResourceTables& resources() { return resources_; }

  // Every script a new web view gets: the forwarder, then page_init_scripts.
  std::vector<PageScript> scripts_for(std::string_view label) const;

  // BridgeHost.
  std::optional<bridge::WebViewInfo> find_webview(std::string_view label) override;
  std::vector<bridge::WebViewInfo> webviews() override;
  Result<void> evaluate_script(const bridge::WebViewInfo& webview, std::string script) override;
  // In the bridge's own script world where the host has one.
  Result<void> evaluate_in_document(const bridge::WebViewInfo& webview, std::string_view document,
                                    std::string script) override;
  void run_on_main(std::function<void()> work) override;

  // PageHandlers.
  void protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) override;
  void posted_message(PostedMessage message) override;
  void document_started(std::string_view label) override;
  void new_window_requested(std::string_view webview_label, const std::string& url,
                            const std::string& source_url) override;

 private:
  void window_event(const WindowEvent& event);

  Application& app_;
  const config::AppContext& context_;
  BridgeLinkOptions options_;
  bridge::ResourceTables resources_;
  bridge::ServiceStore services_;
  std::unique_ptr<bridge::Bridge> bridge_;
};

}  // namespace skelvane::shell
