// The shell's "image" service: RGBA images that a page holds in its web
// view's resource table, made from pixels, from PNG or ICO bytes, or from an
// image file inside the application's own directories.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "bridge/core/resource_table.h"
#include "bridge/core/services.h"
#include "platform/common/result.h"
#include "platform/image/image_codec.h"
#include "shell/core/path_service.h"

namespace skelvane::shell {

// The record under an image's resource id.
struct PageImage {
  RgbaImage image;
};

struct ImageServiceContext {
  bridge::ResourceTables* tables = nullptr;  // required
  PathRules rules = PathRules::Posix;
  // from_path reads files below these directories only.
  AppDirectories readable;
  ImageLimits limits;
  uint64_t max_file_bytes = uint64_t(64) << 20;
  // Where decoding and file reads run (off the main thread); empty: at once.
  std::function<void(std::function<void()>)> run;
};

// The bytes of an image file a page names, or the refusal: the path must be
// absolute and, links resolved, lie inside one of the readable directories,
// name a regular file and stay within the size limit.
Result<std::vector<uint8_t>> read_page_image_file(const ImageServiceContext& context, std::string_view path);

bridge::Service make_image_service(ImageServiceContext context);

}  // namespace skelvane::shell
