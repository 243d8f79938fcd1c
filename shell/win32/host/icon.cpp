/*
 * Turns the executable's icon resource into RGBA pixels, and turns RGBA pixels back into an icon
 * on a window. load_executable_icon loads the icon at the asked size and reads its colour bitmap
 * through read_bitmap as top-down blue, green, red, alpha. If that bitmap carries no alpha, it
 * takes alpha from the mask, then swaps the bytes to RGBA. icon_from_pixels goes the other way,
 * building an HICON from a 32-bit DIB section and a mask. set_window_icon keeps the icon it sets
 * in a window property, so the icon it replaces is destroyed, and release_window_icon destroys the
 * last one.
 */
#include "shell/win32/host/icon.h"

#include "config/icon.h"
#include "platform/common/windows_text.h"

#include <string>
#include <vector>

namespace skelvane::shell::win32 {

namespace {

// The window property holding the icon the window shows, found again by set_window_icon and
// release_window_icon to destroy it.
constexpr wchar_t kIconProperty[] = L"SkelvaneWindowIcon";

Error last_error() { return Error{windows_error_text(hresult_from_win32(GetLastError()))}; }

// Reads a bitmap as 32-bit top-down pixels (blue, green, red, alpha).
Result<std::vector<uint8_t>> read_bitmap(HBITMAP bitmap, int32_t width, int32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, so the first row in `pixels` is the image's top.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  // Clearing the last error first lets a short copy that set no error code get its own message
  // below.
  SetLastError(0);
  int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DWORD error = GetLastError();
  if (dc) DeleteDC(dc);
  if (lines != height) {
    if (error != 0) return Error{windows_error_text(hresult_from_win32(error))};
    return Error{"GetDIBits copied " + std::to_string(lines) + " of " + std::to_string(height) + " scan lines"};
  }
  return pixels;
}

}  // namespace

Result<IconPixels> load_executable_icon(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return Error{std::string(config::kIconSizeError)};
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return last_error();
  HICON icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(kExecutableIconId), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return last_error();
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) {
    Error e = last_error();
    DestroyIcon(icon);
    return e;
  }
  // Frees both bitmaps GetIconInfo made, and the icon, on every return from here, success or
  // error.
  struct Release {
    ICONINFO& info;
    HICON icon;
    ~Release() {
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
  } release{info, icon};

  if (!info.hbmColor) return Error{"monochrome icons are not supported"};
  auto color = read_bitmap(info.hbmColor, width, height);
  if (!color.ok()) return color.error();
  std::vector<uint8_t>& px = color.value();

  // Icons without alpha have every alpha byte 0. A 256 x 256 such icon would have all 65536 alpha
  // bytes 0 and show nothing, so alpha is rebuilt from the mask.
  bool all_transparent = true;
  for (size_t i = 3; i < px.size(); i += 4) {
    if (px[i] != 0) {
      all_transparent = false;
      break;
    }
  }
  if (all_transparent) {
    auto mask = read_bitmap(info.hbmMask, width, height);
    if (!mask.ok()) return mask.error();
    const std::vector<uint8_t>& m = mask.value();
    const size_t count = std::min(px.size(), m.size()) / 4;
    // A mask pixel whose first byte is 0 (black) becomes opaque 255; any other becomes transparent
    // 0.
    for (size_t i = 0; i < count; ++i) px[i * 4 + 3] = m[i * 4] == 0 ? 255 : 0;
  }
  // Swapping bytes 0 and 2 of each pixel turns blue, green, red, alpha into red, green, blue,
  // alpha.
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return IconPixels{static_cast<uint32_t>(width), static_cast<uint32_t>(height), std::move(px)};
}

HICON icon_from_pixels(const IconPixels& image) {
  // Rejects zero sizes and buffers whose length is not width x height x 4; a 2 x 2 image needs
  // exactly 16 bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  // Writes each pixel back as blue, green, red, alpha, the byte order the masks above describe.
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies the bitmaps into the icon, so both are deleted here whether or not
  // an icon was made.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

Result<HICON> set_window_icon(HWND window, const IconPixels& image) {
  HICON icon = icon_from_pixels(image);
  if (!icon) return Error{"runtime error: invalid icon"};
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  // The window owns the icon it shows: the one it showed before goes now,
  // the last one when the window goes (release_window_icon).
  auto old = static_cast<HICON>(GetPropW(window, kIconProperty));
  SetPropW(window, kIconProperty, icon);
  if (old) DestroyIcon(old);
  return icon;
}

void release_window_icon(HWND window) {
  auto icon = static_cast<HICON>(RemovePropW(window, kIconProperty));
  if (icon) DestroyIcon(icon);
}

void apply_window_icon(HWND window) {
  auto image = load_executable_icon(256, 256);
  // A successful set is not handled further here; the window property holds the icon until
  // release_window_icon.
  if (!image.ok()) return;
  (void)set_window_icon(window, image.value());
}

}  // namespace skelvane::shell::win32
