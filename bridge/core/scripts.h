// The page scripts: rendering of the templates with the names of names.h and
// the platform's values, and the ordered list every document receives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/host.h"

namespace skelvane::bridge {

struct PageScript {
  std::string text;
  bool main_frame_only = false;
};

// Rendered once per process with the page-call key; the key lives only in
// this script's closure.
std::string render_bridge_script(std::string_view page_call_key, const PagePlatform& platform);

// Registered by the host before page_init_scripts: defines window.ipc, whose
// postMessage(text) posts to the host.
std::string webview_message_forwarder(const PagePlatform& platform);

std::string bootstrap_script();
std::string metadata_script(std::string_view window_label, std::string_view webview_label);
std::string init_bundle(const PagePlatform& platform, bool freeze_prototype = false);
std::string payload_encoder_script();

// Service page scripts (unwrapped; page_init_scripts wraps each).
std::string link_click_script();
std::string path_service_script(const PagePlatform& platform);
std::string event_service_script();
std::string drag_region_script();

struct PageInitInput {
  std::string bridge_script;                  // render_bridge_script's result
  PagePlatform platform;
  std::string window_label;
  std::string webview_label;
  std::vector<std::string> service_scripts;   // in service-store order
  std::vector<std::string> global_scripts;    // configuration's global page-API scripts
  std::vector<std::string> webview_scripts;   // the web view's own scripts
  bool freeze_prototype = false;
};

// bootstrap, bridge, metadata, init bundle (main frame only), then each
// service script wrapped in its own function, then global and web-view scripts.
std::vector<PageScript> page_init_scripts(const PageInitInput& input);

// Native-side scripts.
std::string runtime_call_expression();  // window["<bridge_global>"]
std::string listener_registration_script(std::string_view event, std::string_view target_json,
                                         uint32_t handler, uint32_t listener_id);
std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<uint32_t>& ids);

}  // namespace skelvane::bridge
