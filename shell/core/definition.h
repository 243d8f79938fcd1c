// The window description of a configured window, shared by both hosts.
#pragma once

#include "config/window.h"
#include "platform/common/result.h"
#include "platform/url/url.h"
#include "shell/core/window_description.h"

namespace skelvane::shell {

// "invalid url: ..." when the window's page does not resolve against the base
// page URL.
Result<WindowDescription> description_from_definition(const config::WindowDefinition& definition,
                                                      const url::Url& base_page_url);

}  // namespace skelvane::shell
