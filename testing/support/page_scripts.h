// Checks on the page scripts a window is given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvane::testing {

// Passes when each of `expected`, wrapped in its own function as a service's
// script is injected, appears among the `injected` scripts (anything with a
// `source`) exactly once and in the order given.
template <class Injected>
::testing::AssertionResult each_script_once_in_order(const Injected& injected,
                                                     const std::vector<std::string>& expected) {
  std::string all;
  for (const auto& script : injected) all += script.source + "\n";
  size_t last = 0;
  for (const std::string& script : expected) {
    const std::string text = "(function () { " + script + " })();";
    const std::string shown = script.substr(0, 200);
    const size_t at = all.find(text);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "missing:\n" << shown;
    if (all.find(text, at + 1) != std::string::npos) return ::testing::AssertionFailure() << "twice:\n" << shown;
    if (at <= last) return ::testing::AssertionFailure() << "out of order:\n" << shown;
    last = at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace skelvane::testing
