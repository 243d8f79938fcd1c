/*
 * Implements the "image" bridge service. Pages create images from raw RGBA pixels, from encoded
 * bytes or from a file, then read an image's pixels or size back by resource id. Each image is a
 * PageImage record in the calling web view's resource table, and its id is the answer. from_bytes
 * and from_path decode through the context's run callback when one is set, answering from that
 * task. read_page_image_file keeps file reads inside the readable directories by walking the path
 * and its links one part at a time.
 */
#include "shell/core/image_service.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "platform/common/utf.h"

namespace skelvane::shell {

// Bytes as a page's payload encoder writes them: an array of numbers 0 to 255.
struct ByteList {
  std::vector<uint8_t> bytes;
};

}  // namespace skelvane::shell

namespace skelvane::bridge {

template <>
struct ArgumentType<shell::ByteList> {
  // Accepts only a JSON array of integers 0 to 255; e.g. [0, 255] reads, [256], [-1] and [1.5]
  // fail, and a non-array fails as not a sequence.
  static Result<shell::ByteList> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    shell::ByteList out;
    out.bytes.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_number_integer()) return invalid_type(item, "u8");
      if (item.is_number_unsigned() ? item.get<uint64_t>() > 255
                                    : (item.get<int64_t>() < 0 || item.get<int64_t>() > 255))
        return invalid_value(item, "u8");
      out.bytes.push_back(uint8_t(item.get<int64_t>()));
    }
    return out;
  }
};

}  // namespace skelvane::bridge

namespace skelvane::shell {
namespace {

namespace fs = std::filesystem;

// True only for a path strictly inside dir, judged by text alone: the relative path must be
// non-empty, not "." and not start with ".."; e.g. /a/b below /a is true, while /a below /a and
// /ab below /a (relative "../ab") are false.
bool is_below(const fs::path& file, const fs::path& dir) {
  fs::path rel = file.lexically_relative(dir);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

std::string readable_names(const AppDirectories& dirs) {
  std::string out;
  for (const auto& [name, path] : dirs) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Adds the decoded image to the caller's table: its id.
Result<bridge::Json> store_decoded(bridge::ResourceTables& tables, const bridge::PageCall& call,
                                   Result<RgbaImage> image) {
  if (!image) return Error{"could not decode the image: " + image.message()};
  // A failed decode becomes an error; otherwise the pixels move into a new record in the caller's
  // table, and its id is the answer.
  return bridge::Json(tables.of(call.webview).add(PageImage{std::move(image).value()}));
}

// The image record a call names by `rid`.
Result<std::shared_ptr<const PageImage>> named_image(bridge::ResourceTables& tables, const bridge::PageCall& call) {
  auto rid = bridge::read_argument<uint32_t>(call.cmd, "rid", call.body);
  if (!rid) return rid.error();
  // Fails on a missing rid, and with the table's own lookup error otherwise.
  return tables.of(call.webview).get<PageImage>(*rid);
}

}  // namespace

Result<std::vector<uint8_t>> read_page_image_file(const ImageServiceContext& c, std::string_view path) {
  const std::string shown = "`" + std::string(path) + "`";
  if (!path_is_absolute(c.rules, path)) return Error{"the image path " + shown + " is not absolute"};
  const auto outside = [&] {
    return Error{"the image " + shown + " lies outside the directories pages may read (" + readable_names(c.readable) +
                 ")"};
  };
  // Each directory counts both as written (normalised) and with its links resolved when that
  // succeeds, so a path through either form can lie inside.
  std::vector<fs::path> roots;  // each readable directory as named and with its links resolved
  for (const auto& [name, dir] : c.readable) {
    if (dir.empty()) continue;
    roots.push_back(utf8_path(dir).lexically_normal());
    std::error_code ec;
    if (fs::path real = fs::canonical(utf8_path(dir), ec); !ec) roots.push_back(real);
  }
  const auto below_a_root = [&](const fs::path& p) {
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return is_below(p, root); });
  };
  // What may be asked of the file system: a root, what lies below one, and
  // the folders above one. Nothing else, so no answer depends on a place
  // outside, whether it exists or not.
  const auto may_look_at = [&](const fs::path& p) {
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      return p == root || is_below(p, root) || is_below(root, p) || p == root.root_path();
    });
  };
  // This first check uses the text alone, before the file system is asked anything.
  const fs::path given = utf8_path(path).lexically_normal();
  if (!below_a_root(given)) return outside();

  // Walks the path one part at a time from its root, following links (a
  // dangling one too) as their text says; a step outside ends the walk.
  const fs::path parts = given.relative_path();
  std::deque<fs::path> rest(parts.begin(), parts.end());
  fs::path file = given.root_path();
  bool exists = true;
  int links = 0;
  // Each step is checked with may_look_at before any file system call. A link's target parts go to
  // the front of the queue, starting from the target's root when absolute or the link's folder
  // when relative; e.g. root /r with link /r/a/img -> ../b.png continues from /r/a with "..",
  // "b.png" to /r/b.png.
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    file = part == ".." ? file.parent_path() : file / part;
    if (!may_look_at(file)) return outside();
    // Once a part is missing, the file system is not asked again, but the remaining parts are
    // still applied and checked, so the final path is known.
    if (!exists) continue;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec && st.type() != fs::file_type::not_found)
      return Error{"could not open the image " + shown + ": " + ec.message()};
    if (!fs::exists(st)) {
      exists = false;
      continue;
    }
    if (!fs::is_symlink(st)) continue;
    // More than 40 links in one walk ends it, which also stops link loops.
    if (++links > 40) return Error{"could not open the image " + shown + ": too many levels of links"};
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) return Error{"could not open the image " + shown + ": " + ec.message()};
    file = target.is_absolute() ? target.root_path() : file.parent_path();
    const fs::path relative = target.is_absolute() ? target.relative_path() : target;
    rest.insert(rest.begin(), relative.begin(), relative.end());
  }
  // Checked again after the walk: links may end outside every root even though each step stayed
  // where looking was allowed, such as a root's parent folders.
  if (!below_a_root(file)) return outside();
  if (!exists) {
    return Error{"could not open the image " + shown + ": " +
                 std::make_error_code(std::errc::no_such_file_or_directory).message()};
  }
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec) return Error{"could not open the image " + shown + ": " + ec.message()};
  if (!fs::is_regular_file(status)) return Error{"the image " + shown + " is not a file"};
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return Error{"could not open the image " + shown + ": " + ec.message()};
  if (size > c.max_file_bytes)
    return Error{"the image " + shown + " is larger than " + std::to_string(c.max_file_bytes) + " bytes"};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"could not open the image " + shown};
  // One byte more than the size is requested, so a file that grew after file_size shows as an
  // over-long read below.
  std::vector<uint8_t> bytes(size_t(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  if (in.bad()) return Error{"could not read the image " + shown};
  // The file grew since its size was read: still no more than the limit.
  if (bytes.size() > c.max_file_bytes)
    return Error{"the image " + shown + " is larger than " + std::to_string(c.max_file_bytes) + " bytes"};
  return bytes;
}

bridge::Service make_image_service(ImageServiceContext context) {
  auto c = std::make_shared<const ImageServiceContext>(std::move(context));
  using bridge::Json;
  using bridge::PageCall;
  auto run = [c](std::function<void()> task) {
    if (c->run) {
      c->run(std::move(task));
    } else {
      task();
    }
  };
  bridge::OperationTable table;
  table.add("new", [c](PageCall& call) -> Result<Json> {
    const std::string& op = call.cmd;
    auto rgba = bridge::read_argument<ByteList>(op, "rgba", call.body);
    if (!rgba) return rgba.error();
    auto width = bridge::read_argument<uint32_t>(op, "width", call.body);
    if (!width) return width.error();
    auto height = bridge::read_argument<uint32_t>(op, "height", call.body);
    if (!height) return height.error();
    if (auto problem = image_size_problem(*width, *height, c->limits); !problem.empty()) return Error{problem};
    // Computed in 64 bits after the size check; e.g. a 2 x 3 image needs 24 bytes.
    const uint64_t needed = uint64_t(*width) * *height * 4;
    if (rgba->bytes.size() != needed)
      return Error{"the rgba pixels hold " + std::to_string(rgba->bytes.size()) + " bytes; a " +
                   std::to_string(*width) + " x " + std::to_string(*height) + " image needs " + std::to_string(needed)};
    return Json(c->tables->of(call.webview).add(PageImage{RgbaImage{*width, *height, std::move(rgba->bytes)}}));
  });
  table.add_responding("from_bytes", [c, run](PageCall& call) {
    // The file's bytes as the whole raw body, or as the member `bytes`.
    std::vector<uint8_t> bytes;
    if (auto* raw = std::get_if<bridge::Bytes>(&call.body)) {
      bytes = std::move(*raw);
    } else {
      auto list = bridge::read_argument<ByteList>(call.cmd, "bytes", call.body);
      if (!list) return bridge::answer(call, list.error());
      bytes = std::move(list->bytes);
    }
    // The body is emptied before the call is copied into the task, so the copy does not hold the
    // bytes a second time.
    call.body = Json::object();
    run([c, call, bytes = std::move(bytes)] {
      bridge::answer(call, store_decoded(*c->tables, call, decode_image(bytes, c->limits)));
    });
  });
  table.add_responding("from_path", [c, run](PageCall& call) {
    auto path = bridge::read_argument<std::string>(call.cmd, "path", call.body);
    if (!path) return bridge::answer(call, path.error());
    run([c, call, path = *path] {
      auto bytes = read_page_image_file(*c, path);
      if (!bytes) return bridge::answer(call, bytes.error());
      bridge::answer(call, store_decoded(*c->tables, call, decode_image(*bytes, c->limits)));
    });
  });
  // The pixels go out as raw bytes.
  table.add_responding("rgba", [c](PageCall& call) {
    auto image = named_image(*c->tables, call);
    if (!image) return bridge::answer(call, image.error());
    // The reply body is the record's pixel bytes, not a JSON array.
    bridge::answer(call, bridge::PageCallReply(bridge::ReplyBytes{(*image)->image.rgba}));
  });
  table.add("size", [c](PageCall& call) -> Result<Json> {
    auto image = named_image(*c->tables, call);
    if (!image) return image.error();
    return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
  });

  bridge::Service s;
  s.name = "image";
  s.handler = std::move(table).into_handler();
  return s;
}

}  // namespace skelvane::shell
