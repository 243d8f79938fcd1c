// The executable's own icon (group 32512) as an RGBA image, and putting an
// RGBA image on a window.
#pragma once

#include <windows.h>

#include "platform/common/result.h"
#include "shell/core/window_description.h"

namespace skelvane::shell::win32 {

inline constexpr int kExecutableIconId = 32512;

// Rows top to bottom, red, green, blue, alpha. When every alpha byte of the
// colour bitmap is 0, alpha comes from the mask (black = opaque).
Result<IconPixels> load_executable_icon(int32_t width, int32_t height);

// Builds a system icon from the pixels; null on failure.
HICON icon_from_pixels(const IconPixels& image);

// Sets big and small icon of the window. The window owns the icon: the one
// it had from here goes at once, the last one by release_window_icon.
Result<HICON> set_window_icon(HWND window, const IconPixels& image);
void release_window_icon(HWND window);

// The executable's icon at 256 x 256 on the window; every failure leaves the
// window as it was.
void apply_window_icon(HWND window);

}  // namespace skelvane::shell::win32
