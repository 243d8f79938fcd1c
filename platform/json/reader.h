// The one JSON reader for text from outside (pages, servers). Depth and size
// are bounded while the text is read: a value nested too deeply is refused
// before any of it is built, so nothing later (copying, printing, freeing)
// recurses without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/limits.h"
#include "platform/common/result.h"

namespace skelvane::json {

struct Limits {
  size_t max_depth = limits::json_depth;      // objects and arrays inside each other
  size_t max_bytes = limits::page_json_bytes;  // length of the text
};

// Sees the structure while it is read; an error text returned stops the read
// with that text. Depth is that of the object or array being opened (1 for
// the outermost).
class Observer {
 public:
  virtual ~Observer() = default;
  virtual std::optional<std::string> open(bool /*array*/, size_t /*depth*/) { return std::nullopt; }
  virtual std::optional<std::string> key(const std::string& /*name*/) { return std::nullopt; }
  virtual std::optional<std::string> value() { return std::nullopt; }  // a scalar
  virtual std::optional<std::string> close() { return std::nullopt; }
};

// Error texts: the reader's own ("syntax error while parsing value - ...",
// without nlohmann's "[json.exception...]" prefix), "JSON text of N bytes is
// longer than the limit of M bytes", "JSON nested deeper than N levels", or
// the observer's text.
Result<nlohmann::json> read(std::string_view text, const Limits& limits = {}, Observer* observer = nullptr);
Result<nlohmann::ordered_json> read_ordered(std::string_view text, const Limits& limits = {},
                                            Observer* observer = nullptr);

// nlohmann's exception text without its "[json.exception.kind.n] " prefix.
std::string reader_message(std::string_view what);

}  // namespace skelvane::json
