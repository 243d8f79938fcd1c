// The two kinds of pattern in a grant: label patterns (glob) for window and
// web-view labels, and URL patterns for remote pages. Compiled once with the
// tables; compiled forms are immutable and shared between copies of a grant.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "platform/glob/glob.h"
#include "platform/url/url.h"
#include "platform/urlpattern/urlpattern.h"

namespace skelvane::config {

struct LabelPattern {
  std::string text;
  std::shared_ptr<const glob::Pattern> compiled;
};

// A URL pattern of a remote caller context, with its text exactly as compiled.
struct RemotePattern {
  urlpattern::UrlPattern url_pattern;  // copies share one compiled form
  std::string pattern_text;
};

Result<LabelPattern> compile_label_pattern(std::string_view text);
// The text as a constructor string without base URL; an absent, empty or "/"
// pathname and an absent or empty search or hash match anything.
Result<RemotePattern> compile_remote_url_pattern(std::string_view text);

// Whole-label, case-sensitive.
inline bool match_label_pattern(const LabelPattern& pattern, std::string_view label) {
  return pattern.compiled->matches(label);
}
inline bool match_url_pattern(const urlpattern::UrlPattern& pattern, const url::Url& page_url) {
  return pattern.matches(page_url);
}

}  // namespace skelvane::config
