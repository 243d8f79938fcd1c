// The executable's icon on Linux: the embedded icon file's entry of the asked
// size, or its largest scaled by GdkPixbuf when it has none of that size.
#pragma once

#include "config/icon.h"

namespace skelvane::shell::gtk {

class GtkIconLoader final : public config::IconLoader {
 public:
  config::IconSize system_icon_size() override { return {32, 32}; }
  Result<config::WindowIconImage> load(int width, int height) override;
};

}  // namespace skelvane::shell::gtk
