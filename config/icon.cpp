#include "config/icon.h"

namespace skelvane::config {

std::optional<WindowIconImage> load_default_window_icon(IconLoader& loader) {
  IconSize size = loader.system_icon_size();
  int width = size.width > 0 ? size.width : 32;
  int height = size.height > 0 ? size.height : 32;
  auto image = loader.load(width, height);
  if (!image.ok()) return std::nullopt;  // a missing icon is not a failure
  return std::move(image).value();
}

}  // namespace skelvane::config
