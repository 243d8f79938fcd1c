#include "bridge/core/access_rule.h"

#include "bridge/core/wire_names.h"

namespace skelvane::bridge {

AdmissionRule make_access_rule(AccessState& access, url::Url base_page_url) {
  return [&access, base = std::move(base_page_url)](const AdmissionQuery& q) {
    const PageOrigin origin = classify_page_origin(q.page_url, base);
    CallDecision decision =
        access.admit(q.call_name, q.window_label, q.webview_label, origin, names::kChannelFetchCommand);
    AdmissionDecision out;
    out.local = origin.is_local();
    // The decision already applied the app-manifest bypass and the fetch
    // exemption; the dispatcher only routes or refuses by it.
    out.app_manifest_present = true;
    if (decision.routed()) out.grants = std::any(decision.grants.value_or(std::vector<CommandGrant>{}));
    return out;
  };
}

}  // namespace skelvane::bridge
