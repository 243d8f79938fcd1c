/*
 * Renders the embedded script templates by replacing placeholders. "__TEMPLATE_" placeholders
 * receive JSON literal text (quoted strings, numbers or booleans), and "__RAW_" placeholders
 * receive script text inserted as is. render appends the shared bridge names after each call's own
 * values, then hands the list to fill_template. page_init_scripts assembles each document's
 * scripts in a fixed order, with the four core scripts marked main-frame only. The native-side
 * helpers build the document gate, listener registration and event delivery scripts.
 */
#include "bridge/core/scripts.h"

#include "bridge/core/reply.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"
#include "embedded/skelvane_bridge_scripts.h"
#include "platform/common/limits.h"

namespace skelvane::bridge {

namespace {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// Names every script may use, as JSON strings.
Values name_values() {
  // The invoke-key global appears twice, once as a JSON string and once raw, where the template
  // uses the name as bare script text.
  return {
      {"__TEMPLATE_bridge_global__", json_quote(names::kBridgeGlobal)},
      {"__TEMPLATE_shell_presence_flag__", json_quote(names::kShellPresenceFlag)},
      {"__TEMPLATE_event_bridge_global__", json_quote(names::kEventBridgeGlobal)},
      {"__TEMPLATE_pattern_global__", json_quote(names::kPatternGlobal)},
      {"__TEMPLATE_listeners_object__", json_quote(names::kListenersObject)},
      {"__TEMPLATE_listeners_function__", json_quote(names::kListenersFunction)},
      {"__TEMPLATE_drag_region_attribute__", json_quote(names::kDragRegionAttribute)},
      {"__TEMPLATE_callback_header__", json_quote(names::kCallbackHeader)},
      {"__TEMPLATE_error_header__", json_quote(names::kErrorHeader)},
      {"__TEMPLATE_invoke_key_header__", json_quote(names::kInvokeKeyHeader)},
      {"__TEMPLATE_response_header__", json_quote(names::kResponseHeader)},
      {"__TEMPLATE_invoke_key_global_name__", json_quote(names::kInvokeKeyGlobal)},
      {"__RAW_invoke_key_global__", std::string(names::kInvokeKeyGlobal)},
      {"__TEMPLATE_bridge_request_event__", json_quote(names::kBridgeRequestEvent)},
      {"__TEMPLATE_bridge_reply_event__", json_quote(names::kBridgeReplyEvent)},
      {"__TEMPLATE_bridge_port_event__", json_quote(names::kBridgePortEvent)},
      {"__TEMPLATE_bridge_ready_event__", json_quote(names::kBridgeReadyEvent)},
      {"__TEMPLATE_sender_runs__", json_quote(names::kSenderRuns)},
      {"__TEMPLATE_document_member__", json_quote(names::kDocumentMember)},
      {"__TEMPLATE_document_header__", json_quote(names::kDocumentHeader)},
      {"__TEMPLATE_document_gate__", json_quote(names::kDocumentGate)},
  };
}

Values platform_values(const PagePlatform& p) {
  return {
      {"__TEMPLATE_protocol_scheme__", json_quote(p.protocol_scheme)},
      {"__TEMPLATE_protocol_url_form__", json_quote(p.url_form == ProtocolUrlForm::Scheme ? "scheme" : "subdomain")},
      {"__TEMPLATE_path_separator__", json_quote(p.path_separator)},
      {"__TEMPLATE_path_delimiter__", json_quote(p.path_delimiter)},
      {"__TEMPLATE_post_with_source__", p.post_with_source ? "true" : "false"},
      {"__TEMPLATE_own_world__", p.own_world ? "true" : "false"},
      {"__TEMPLATE_protocol_from__", std::to_string(p.protocol_from)},
  };
}

// What the host reads of one posted text or body.
Values limit_values() {
  return {
      {"__TEMPLATE_text_limit__", std::to_string(limits::kPageJsonBytes)},
      {"__TEMPLATE_body_limit__", std::to_string(limits::kPageBodyBytes)},
  };
}

std::string render(std::string_view text, Values first = {}) {
  // The caller's values stay first in the list and the shared names follow; fill_template receives
  // them in that order.
  for (auto& v : name_values()) first.push_back(std::move(v));
  return fill_template(text, first);
}

// Each service script runs inside its own function, so its top-level declarations stay out of the
// page's global scope.
std::string wrap(std::string_view script) { return "(function () { " + std::string(script) + " })();"; }

}  // namespace

std::string payload_encoder_script() { return std::string(embedded::payload_encoder_js); }

std::string bridge_page_script(const PagePlatform& platform) {
  Values values = {
      {"__RAW_process_ipc_message_fn__", payload_encoder_script()},
      {"__TEMPLATE_os_name__", json_quote(platform.os_name)},
      {"__TEMPLATE_fetch_channel_data_command__", json_quote(names::kChannelFetchCommand)},
  };
  for (auto& v : platform_values(platform)) values.push_back(std::move(v));
  return render(embedded::bridge_js, std::move(values));
}

std::string render_sender_script(std::string_view key, const PagePlatform& platform) {
  Values values = {
      {"__TEMPLATE_invoke_key__", json_quote(key)},
      {"__RAW_post_message_target__", platform.post_message_target},
  };
  for (auto& v : platform_values(platform)) values.push_back(std::move(v));
  for (auto& v : limit_values()) values.push_back(std::move(v));
  // The key goes in as a JSON string, while post_message_target is inserted raw as script text.
  return render(embedded::bridge_sender_js, std::move(values));
}

std::string webview_message_forwarder(const PagePlatform&) {
  // The platform argument is not used; only the size limits and the shared names are filled in.
  return render(embedded::message_forwarder_js, limit_values());
}

std::string bootstrap_script() { return render(embedded::bootstrap_js); }

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  return render(embedded::metadata_js, {{"__TEMPLATE_window_label__", json_quote(window_label)},
                                        {"__TEMPLATE_webview_label__", json_quote(webview_label)}});
}

std::string init_bundle(const PagePlatform& platform, bool freeze_prototype) {
  std::string out = "(function () {\n";
  // The freeze comes first, so it takes effect before the pattern, router, page-API and event
  // scripts in the bundle run.
  if (freeze_prototype) out += "Object.freeze(Object.prototype);\n";
  // The pattern value is a fixed JSON object inserted raw.
  out += render(embedded::pattern_js, {{"__RAW_pattern__", R"({"pattern":"brownfield"})"}});
  out += "\n";
  out += render(embedded::pattern_router_js);
  out += "\n";
  Values api = {{"__TEMPLATE_os_name__", json_quote(platform.os_name)}};
  for (auto& v : platform_values(platform)) api.push_back(std::move(v));
  out += render(embedded::page_api_js, std::move(api));
  out += "\n";
  out += render(embedded::event_init_js);
  out += "\n})();\n";
  return out;
}

std::string link_click_script() { return render(embedded::link_click_js); }
std::string path_service_script(const PagePlatform& platform) {
  return render(embedded::path_service_js, platform_values(platform));
}
std::string event_service_script() { return render(embedded::event_service_js); }
std::string drag_region_script() { return render(embedded::drag_region_js); }

std::vector<PageScript> page_init_scripts(const PageInitInput& in) {
  std::vector<PageScript> out;
  // The four core scripts are main-frame only; every later entry runs in all frames.
  out.push_back({bootstrap_script(), true});
  out.push_back({bridge_page_script(in.platform), true});
  out.push_back({metadata_script(in.window_label, in.webview_label), true});
  out.push_back({init_bundle(in.platform, in.freeze_prototype), true});
  // Only the service scripts are wrapped; global and web-view scripts are passed on exactly as
  // given.
  for (const auto& s : in.service_scripts) out.push_back({wrap(s), false});
  for (const auto& s : in.global_scripts) out.push_back({s, false});
  for (const auto& s : in.webview_scripts) out.push_back({s, false});
  return out;
}

std::string runtime_call_expression() { return "window[" + json_quote(names::kBridgeGlobal) + "]"; }

// For example, document "d1" gives if (window["<gate>"]("d1")) { followed by the script and a
// closing brace on separate lines.
std::string document_script(std::string_view document, std::string_view script) {
  // `window` is the one global page code cannot shadow or replace.
  return "if (window[" + json_quote(names::kDocumentGate) + "](" + json_quote(document) + ")) {\n" +
         std::string(script) + "\n}";
}

std::string listener_registration_script(std::string_view event, std::string_view target_json, uint32_t handler,
                                         uint32_t listener_id) {
  const std::string lo = json_quote(names::kListenersObject);
  const std::string ev = json_quote(event);
  std::string s = "(function () {\n";
  s += "  if (window[" + lo + "] === undefined) {\n";
  // A property defined with only a value is non-writable, non-enumerable and non-configurable. The
  // null prototype keeps event names from meeting inherited members.
  s += "    Object.defineProperty(window, " + lo + ", { value: Object.create(null) });\n  }\n";
  s += "  if (window[" + lo + "][" + ev + "] === undefined) {\n";
  s += "    Object.defineProperty(window[" + lo + "], " + ev + ", { value: Object.create(null) });\n  }\n";
  // The listener id becomes a quoted property key. Marking it configurable lets the same id be
  // defined again later or removed.
  s += "  Object.defineProperty(window[" + lo + "][" + ev + "], " + json_quote(std::to_string(listener_id)) +
       ", { value: { target: " + std::string(target_json) + ", handlerId: " + std::to_string(handler) +
       " }, configurable: true, enumerable: false });\n";
  s += "})();";
  return s;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<uint32_t>& ids) {
  std::string list = "[";
  // The ids are joined into an array literal; for example, {3, 9} gives "[3,9]".
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ",";
    list += std::to_string(ids[i]);
  }
  list += "]";
  const std::string fn = "window[" + json_quote(names::kListenersFunction) + "]";
  // The event text goes between single quotes exactly as given, and the payload passes through
  // json_expression. Delivery does nothing when the listeners function is not defined.
  return "(function () { const fn = " + fn + "; if (fn) { fn({event: '" + std::string(event) +
         "', payload: " + json_expression(payload_json) + "}, " + list + "); } })();";
}

}  // namespace skelvane::bridge
