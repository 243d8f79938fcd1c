// The dispatcher's admission rule over the client's capability tables: the
// origin class of the page URL the host reported, then the access decision.
#pragma once

#include "bridge/admission/admission.h"
#include "bridge/core/bridge.h"

namespace skelvane::bridge {

// Admitted calls carry their grants as std::vector<config::CommandGrant> in
// PageCall::grants (empty for a call routed without grants). `access` must
// outlive the rule.
AdmissionRule make_access_rule(AccessState& access, url::Url base_page_url);

}  // namespace skelvane::bridge
