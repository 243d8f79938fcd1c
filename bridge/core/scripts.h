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

// The bridge's sending half, rendered once per process with the page-call
// key, which lives only in this script's closure. A host runs it in the top
// frame only, in a script world of the bridge's own where the engine has one
// (and registers its message handler in that world alone), else before any
// page script; posted messages then carry the document's own address when
// PagePlatform::post_with_source is set.
std::string render_sender_script(std::string_view page_call_key, const PagePlatform& platform);

// The page's half of the bridge (kBridgeGlobal.postMessage), without the key.
std::string bridge_page_script(const PagePlatform& platform);

// Registered by the host before page_init_scripts: defines window.ipc, whose
// postMessage(text) posts the text to the host through the sending half.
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
  PagePlatform platform;
  std::string window_label;
  std::string webview_label;
  std::vector<std::string> service_scripts;  // in service-store order
  std::vector<std::string> global_scripts;   // configuration's global page-API scripts
  std::vector<std::string> webview_scripts;  // the web view's own scripts
  bool freeze_prototype = false;
};

// bootstrap, the bridge's page half, metadata, init bundle (main frame only), then each
// service script wrapped in its own function, then global and web-view scripts.
std::vector<PageScript> page_init_scripts(const PageInitInput& input);

// Native-side scripts.
std::string runtime_call_expression();  // window["<kBridgeGlobal>"]
// The script, run only where the sending half's gate finds the document named.
std::string document_script(std::string_view document, std::string_view script);
std::string listener_registration_script(std::string_view event, std::string_view target_json, uint32_t handler,
                                         uint32_t listener_id);
std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<uint32_t>& ids);

}  // namespace skelvane::bridge
