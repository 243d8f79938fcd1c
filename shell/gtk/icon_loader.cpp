/*
 * Turns the embedded icon file into a window icon of the asked size as packed RGBA rows: the
 * file's own entry of that size when decode_ico_entry finds one, else the image GdkPixbuf decodes
 * from the file, scaled bilinearly.
 */
#include "shell/gtk/icon_loader.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <span>
#include <string>

#include "embedded/skelvane_icon_data.h"
#include "platform/image/image_codec.h"
#include "shell/gtk/gobject_ptr.h"

namespace skelvane::shell::gtk {

Result<config::WindowIconImage> GtkIconLoader::load(int width, int height) {
  // Sizes below one are refused before decoding, so the size_t arithmetic below never sees a
  // negative.
  if (width < 1 || height < 1) return Error{std::string(config::kIconSizeError)};
  const auto& data = skelvane::embedded::icon_ico;
  // The entry of the asked size, as the system picks it from the resource:
  // no scaling, and no image decoder module to load on the way to the first
  // window.
  auto entry = decode_ico_entry(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), uint32_t(width),
                                uint32_t(height));
  if (entry) return config::WindowIconImage{entry->width, entry->height, std::move(entry->rgba)};
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GErrorPtr error;
  bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(), error.out()) &&
      gdk_pixbuf_loader_close(loader.get(), error.out());
  // GdkPixbuf's own message when it set one, else a generic text.
  if (!ok) return Error{error ? std::string(error.message()) : std::string("the icon could not be decoded")};
  GdkPixbuf* source = gdk_pixbuf_loader_get_pixbuf(loader.get());
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR));
  loader.reset();
  if (!rgba) return Error{"the icon could not be scaled"};
  // An image without alpha gets an opaque alpha channel, so every pixel is four bytes as the copy
  // expects.
  if (!gdk_pixbuf_get_has_alpha(rgba.get())) rgba.reset(gdk_pixbuf_add_alpha(rgba.get(), FALSE, 0, 0, 0));
  if (!rgba) return Error{"the icon could not be scaled"};
  config::WindowIconImage image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.rgba.resize(size_t(width) * height * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // Rows may be padded: a 32-wide row holds 128 pixel bytes, but the stride can be larger, so each
  // row is copied alone.
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  for (int y = 0; y < height; ++y)
    std::memcpy(&image.rgba[size_t(y) * width * 4], pixels + size_t(y) * stride, size_t(width) * 4);
  return image;
}

}  // namespace skelvane::shell::gtk
