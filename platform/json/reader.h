// The one JSON reader for text from outside (pages, servers). Depth, size and
// the number of values are bounded while the text is read: a value nested too
// deeply is refused before any of it is built, so nothing later (copying,
// printing, freeing) recurses without bound, and no text grows a tree far
// beyond its own size.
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
  size_t max_depth = limits::kJsonDepth;            // objects and arrays inside each other
  size_t max_bytes = limits::kPageJsonBytes;        // length of the text
  size_t max_values = limits::kJsonValues;          // members and elements, at any depth
  size_t max_containers = limits::kJsonContainers;  // the objects and arrays among them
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
  // Asked after open: false reads the object or array to its end, with every
  // check and every call above, but keeps it empty in the result.
  virtual bool keep() { return true; }
  // Asked before each member (after its key) or element of an object or
  // array that is kept: false reads the value with every check and call but
  // leaves it out of the result, so a reader that wants a few values holds
  // no others.
  virtual bool keep_next() { return true; }
};

// Error texts: the reader's own ("syntax error while parsing value - ...",
// without nlohmann's "[json.exception...]" prefix), "JSON text of N bytes is
// longer than the limit of M bytes", "JSON nested deeper than N levels", "JSON
// holds more than N values", "JSON holds more than N objects and arrays", or
// the observer's text.
Result<nlohmann::json> read(std::string_view text, const Limits& limits = {}, Observer* observer = nullptr);
Result<nlohmann::ordered_json> read_ordered(std::string_view text, const Limits& limits = {},
                                            Observer* observer = nullptr);

// Reads the text with every check of `read` and builds nothing: the same
// error, at a fraction of the cost.
Result<void> check(std::string_view text, const Limits& limits = {});

// "JSON text of N bytes is longer than the limit of M bytes"; with at_least,
// "JSON text of at least N bytes ..." for a size known only from below.
std::string too_long_message(size_t bytes, size_t limit, bool at_least = false);

// nlohmann's exception text without its "[json.exception.kind.n] " prefix.
std::string reader_message(std::string_view what);

}  // namespace skelvane::json
