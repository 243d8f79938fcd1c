// The client's own command: open the game window on an admitted game URL, or
// bring back the one already open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "platform/url/url.h"
#include "shell/core/app.h"

namespace skelvane::client {

inline constexpr std::string_view kGameLabel = "game";
inline constexpr double kGameWidth = 1600, kGameHeight = 900;
inline constexpr double kGameMinWidth = 760, kGameMinHeight = 500;

inline constexpr std::string_view kInvalidGameUrl = "invalid game URL";
inline constexpr std::string_view kHostNotAllowed = "game window host is not allowed";
inline constexpr std::string_view kLocalPortNotAllowed = "local game window port is not allowed";
inline constexpr std::string_view kRouteNotAllowed = "game window route is not allowed";

enum class WindowMode { Windowed, Maximized, Borderless };

// Byte-exact: anything but "maximized" and "borderless" (none included) is windowed.
WindowMode parse_window_mode(const std::optional<std::string>& mode);

// The game-URL rules in their order: syntax, host and scheme, local port,
// route. Gives the parsed URL, or the text of the first rule that fails.
Result<url::Url> admit_game_url(std::string_view text);

// The icon loader of the build: the executable's icon at a size.
using IconSource = std::function<Result<shell::IconPixels>(int width, int height)>;

// The command body, run on a worker thread. Success means every step was
// issued; an error is the text the page receives.
Result<void> open_skelvane_window(shell::Application& app, const IconSource& icon, std::string_view url,
                                  const std::optional<std::string>& mode);

}  // namespace skelvane::client
