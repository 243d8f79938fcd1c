// The process's environment as every layer reads it: one rule on both
// builds for a variable that is unset, empty or not well-formed text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skelvane {

// A variable's value as UTF-8; none when it is unset, empty or not
// well-formed (invalid UTF-8 on POSIX, an unpaired surrogate on Windows), so
// no caller sees a value that is there yet unreadable. Names are ASCII.
std::optional<std::string> environment_variable(std::string_view name);

// A source of variables by the same rule: the process's, or a test's table.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
inline EnvironmentLookup process_environment() {
  return [](const std::string& name) { return environment_variable(name); };
}

// A base directory by the XDG rule: the variable's value when it is an
// absolute path, else `below_home` inside HOME when that is one; none
// otherwise. A relative value means nothing, so it is never used.
std::optional<std::string> xdg_directory(std::string_view variable, std::string_view below_home,
                                         const EnvironmentLookup& env = process_environment());

}  // namespace skelvane
