// The opener service ("opener"): open_url within the call's URL scope.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge/admission/admission.h"
#include "bridge/core/services.h"
#include "platform/common/result.h"

namespace skelvane::services {

// Opens the URL with the user's default handler (or with the named program);
// the error is the system's text.
using UrlOpener = std::function<Result<void>(const std::string& url, const std::optional<std::string>& with)>;

bridge::Service make_opener_service(bridge::AccessState& access, UrlOpener open);

}  // namespace skelvane::services
