// The Windows build's platform for the client's start: the system's
// generator, threads with a reserved stack, the executable's icon group, the
// per-user registry keys of the URL scheme, the named-mutex single instance,
// the native event loop with the window host, and process control.
#pragma once

#include <memory>
#include <string_view>

#include "shell/core/start_platform.h"
#include "shell/win32/host/webview_host.h"

namespace skelvane::shell::win32 {

// `engine` makes the web views of the window host; none: the host takes the
// missing-runtime path.
std::unique_ptr<StartPlatform> make_platform(WebViewEngine* engine = nullptr);

}  // namespace skelvane::shell::win32
