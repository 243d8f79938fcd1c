/*
 * Compiles grant pattern texts, keeping each text beside its compiled form; a compile error is
 * returned unchanged.
 */
#include "config/patterns.h"

namespace skelvane::config {

Result<LabelPattern> compile_label_pattern(std::string_view text) {
  auto compiled = glob::Pattern::compile(text);
  if (!compiled.ok()) return compiled.error();
  // The compiled glob is held as a shared const pointer, so copies of the pattern share one
  // compiled form.
  return LabelPattern{std::string(text), std::make_shared<const glob::Pattern>(std::move(compiled).value())};
}

Result<RemotePattern> compile_remote_url_pattern(std::string_view text) {
  auto compiled = urlpattern::UrlPattern::compile(text);
  if (!compiled.ok()) return compiled.error();
  return RemotePattern{std::move(compiled).value(), std::string(text)};
}

}  // namespace skelvane::config
