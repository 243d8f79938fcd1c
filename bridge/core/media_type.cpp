/*
 * Normalises a Content-Type value: type, subtype and parameter names are lowercased, parameter
 * values are kept as written, and parameters are rejoined with "; ". Trace: "Text/Plain
 * ;Charset=UTF-8" gives subtype "Plain" after trimming, then "charset=UTF-8", so the result is
 * "text/plain; charset=UTF-8".
 */
#include "bridge/core/media_type.h"

#include "bridge/core/text.h"
#include "platform/common/ascii.h"
#include "platform/http/http_text.h"

namespace skelvane::bridge {

std::optional<std::string> parse_media_type(std::string_view value) {
  if (value == "*/*") return std::string("*/*");
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = value.substr(0, slash);
  std::string_view rest = value.substr(slash + 1);
  size_t semi = rest.find(';');
  std::string_view subtype = http::trim_ows(rest.substr(0, semi));
  if (!http::is_token(type) || !http::is_token(subtype)) return std::nullopt;
  std::string out = ascii_lower(type) + "/" + ascii_lower(subtype);
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = http::trim_ows(rest.substr(0, semi));
    // Only an empty final segment is tolerated; an empty one in the middle, as in "a/b;;c=d", has
    // no "=" and is refused below.
    if (param.empty() && semi == std::string_view::npos) break;  // a trailing ";"
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = param.substr(0, eq);
    std::string_view val = param.substr(eq + 1);
    if (!http::is_token(name)) return std::nullopt;
    // A quoted value is checked only for visible ASCII; its quotes and any escapes stay as
    // written.
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') {
      if (!is_visible_ascii(val)) return std::nullopt;
    } else if (!http::is_token(val)) {
      return std::nullopt;
    }
    out += "; " + ascii_lower(name) + "=" + std::string(val);
  }
  return out;
}

}  // namespace skelvane::bridge
