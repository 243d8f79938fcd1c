// Linux form of the URL-scheme registration: a per-user desktop entry that
// opens the executable with the link, made the scheme's default handler.
#pragma once

#include <string>
#include <string_view>

#include "platform/common/result.h"

namespace skelvane::shell::linux_host {

// Desktop-entry Exec quoting: each argument in double quotes, with ", `, $
// and \ escaped; then the entry's own escaping of \.
std::string desktop_exec_line(std::string_view executable);

// Writes $XDG_DATA_HOME/applications/<appId>.desktop and makes it the default
// handler of x-scheme-handler/<scheme> in $XDG_CONFIG_HOME/mimeapps.list,
// rewriting both each time.
Result<void> register_url_scheme(std::string_view app_id, std::string_view scheme, std::string_view executable);

}  // namespace skelvane::shell::linux_host
