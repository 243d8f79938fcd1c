/*
 * Finds protocol headers by name and supplies the default document-scoped script path and the two
 * platform presets that the page scripts read. Windows keeps the defaults for post_with_source,
 * own_world and protocol_from (false, false, 0), so its calls always go by posted message, while
 * the Linux preset sets all three.
 */
#include "bridge/core/host.h"

#include "bridge/core/scripts.h"
#include "bridge/core/text.h"
#include "bridge/core/text_reader.h"
#include "bridge/core/wire_names.h"
#include "platform/common/ascii.h"

namespace skelvane::bridge {

namespace {
// Linear scan in request order, so a repeated header yields its first occurrence: with "Accept: a"
// then "ACCEPT: b", header("accept") returns "a"; nullptr when no name matches.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return &h.value;
  }
  return nullptr;
}
}  // namespace

const std::string* ProtocolRequest::header(std::string_view name) const { return find_header(headers, name); }
const std::string* ProtocolResponse::header(std::string_view name) const { return find_header(headers, name); }

Result<void> BridgeHost::evaluate_in_document(const WebViewInfo& webview, std::string_view document,
                                              std::string script) {
  // A host that needs its own world or gate overrides this; otherwise the script is wrapped by
  // document_script and sent through evaluate_script.
  return evaluate_script(webview, document_script(document, script));
}

PagePlatform PagePlatform::windows() {
  PagePlatform p;
  p.os_name = "windows";
  p.protocol_scheme = "http";
  p.url_form = ProtocolUrlForm::Subdomain;
  p.post_message_target = "window.chrome.webview";
  p.path_separator = "\\";
  p.path_delimiter = ";";
  return p;
}

PagePlatform PagePlatform::linux_webkit() {
  PagePlatform p;
  p.os_name = "linux";
  p.protocol_scheme = "http";
  p.url_form = ProtocolUrlForm::Scheme;
  p.post_with_source = true;
  p.own_world = true;
  // Bodies from this size up go by protocol so the host reads them off the main thread.
  p.protocol_from = kReadAsideBytes;
  p.post_message_target = "window.webkit.messageHandlers." + std::string(names::kLinuxMessageHandler);
  p.path_separator = "/";
  p.path_delimiter = ":";
  return p;
}

}  // namespace skelvane::bridge
