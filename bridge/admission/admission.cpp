/*
 * Decides whether a page's call to the shell goes through. Pages are sorted into local or remote
 * origins, the access table's deny list and then its allow list are matched against the call name,
 * origin and labels, and decide_page_call turns the matching grants into a route or a refusal.
 * classify_page_origin supplies the origin for authorize_page_call, whose grants feed
 * decide_page_call; scope_service_name picks the service whose global scope applies to a call.
 */
#include "bridge/admission/admission.h"

#include "skelvane/settings.h"

namespace skelvane::bridge {

namespace {

const std::string& own_origin_host() {
  // Built on first use and kept in a function-local static, so every call returns the same string.
  static const std::string host = std::string(settings::shell_protocol) + ".localhost";
  return host;
}

bool fits_origin(const config::CallerContext& context, const PageOrigin& origin) {
  // A local context admits only local pages; a remote context needs a remote page whose URL
  // matches the context's pattern.
  if (context.is_local()) return origin.is_local();
  // A local page never reaches a URL pattern.
  return !origin.is_local() && context.remote && origin.url &&
         config::match_url_pattern(context.remote->url_pattern, *origin.url);
}

// A match in either list admits. Web-view patterns are tried before window patterns, and two empty
// lists admit nothing.
bool fits_labels(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  for (const auto& pattern : grant.webview_patterns)
    if (config::match_label_pattern(pattern, webview_label)) return true;
  for (const auto& pattern : grant.window_patterns)
    if (config::match_label_pattern(pattern, window_label)) return true;
  return false;
}

}  // namespace

std::string own_origin_url(bool https) { return std::string(https ? "https://" : "http://") + own_origin_host(); }

bool is_own_origin(const url::Url& address) {
  // Same scheme as the own origin URL built for this address, and a domain
  // host equal to its host; port, path, query, fragment not compared.
  const std::string_view own_scheme = address.scheme() == "https" ? "https" : "http";
  return address.scheme() == own_scheme && address.host_kind() == url::HostKind::Domain &&
         address.hostname() == own_origin_host();
}

bool is_own_origin_host(std::string_view hostname) {
  // Only one trailing dot is removed, so a host ending in two dots still keeps one and does not
  // match.
  if (!hostname.empty() && hostname.back() == '.') hostname.remove_suffix(1);
  return hostname == own_origin_host();
}

PageOrigin classify_page_origin(const url::Url& page_url, const url::Url& base_page_url) {
  if (is_own_origin(page_url)) return PageOrigin::local();
  // Base page: scheme, host and port of the base page URL.
  if (url::make_relative_url(base_page_url, page_url).has_value()) return PageOrigin::local();
  return PageOrigin::remote(page_url);
}

std::vector<CommandGrant> authorize_page_call(const config::AccessTable& table, std::string_view call_name,
                                              std::string_view window_label, std::string_view webview_label,
                                              const PageOrigin& origin) {
  // A deny fits by origin alone and labels are not checked. Any fitting deny empties the result
  // before the allow list is read.
  if (const config::GrantList* denied = config::find_grants(table.denied_commands, call_name)) {
    for (const CommandGrant& grant : *denied)
      if (fits_origin(grant.caller_context, origin)) return {};
  }
  const config::GrantList* allowed = config::find_grants(table.allowed_commands, call_name);
  if (!allowed) return {};
  std::vector<CommandGrant> admitted;
  for (const CommandGrant& grant : *allowed) {
    if (fits_origin(grant.caller_context, origin) && fits_labels(grant, window_label, webview_label))
      admitted.push_back(grant);
  }
  return admitted;
}

std::string refusal_text(std::string_view call_name) {
  std::string text = "Command ";
  text += call_name;
  text += " not allowed by ACL";
  return text;
}

CallDecision decide_page_call(bool app_manifest_present, const PageOrigin& origin, std::string_view call_name,
                              std::vector<CommandGrant> admitted, std::string_view channel_fetch_command) {
  CallDecision decision;
  // The prefix test is case-sensitive, and a name shorter than seven characters is compared whole.
  const bool plugin_call = call_name.substr(0, 7) == "plugin:";
  if (!admitted.empty()) {
    decision.kind = CallDecision::Kind::Route;
    decision.grants = std::move(admitted);
  } else if ((!app_manifest_present && origin.is_local() && !plugin_call) || call_name == channel_fetch_command) {
    decision.kind = CallDecision::Kind::Route;
  } else {
    decision.refusal = refusal_text(call_name);
  }
  return decision;
}

std::string scope_service_name(std::string_view call_name) {
  constexpr std::string_view prefix = "plugin:";
  if (call_name.substr(0, prefix.size()) != prefix) return std::string(config::kAppManifestKey);
  std::string_view rest = call_name.substr(prefix.size());
  // When there is no '|', find returns npos and the whole rest is kept: "plugin:opener" gives
  // "opener", and "plugin:|x" gives "".
  return std::string(rest.substr(0, rest.find('|')));
}

}  // namespace skelvane::bridge
