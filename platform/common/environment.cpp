/*
 * Picks a base directory by the XDG rule from any variable source, with HOME as the fallback root.
 */
#include "platform/common/environment.h"

namespace skelvane {

std::optional<std::string> xdg_directory(std::string_view variable, std::string_view below_home,
                                         const EnvironmentLookup& env) {
  const auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; };
  if (auto value = env(std::string(variable)); absolute(value)) return value;
  auto home = env("HOME");
  if (!absolute(home)) return std::nullopt;
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  if (home->back() != '/') *home += '/';
  return *home + std::string(below_home);
}

}  // namespace skelvane
