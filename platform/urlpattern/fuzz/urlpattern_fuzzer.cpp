// libFuzzer program for URL patterns (SKELVANE_FUZZ builds: urlpattern_fuzzer).
// The input is a pattern and a URL, split at the first newline. The first
// byte picks the form: a constructor string (the client's compile, or the
// general one), or a regular-expression group of a pathname pattern, as
// case-sensitive or case-insensitive.
// Besides crashes it stops when matches() and exec() disagree, or when a
// group value is not part of the input it came from.
// The engine remembers the states it has tried, but with back references it
// cannot, and such a pattern may run up to the engine's step limit; few
// quantifiers and short printable inputs keep every run short, so that only
// faults stop the program.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/urlpattern/urlpattern.h"

namespace {

using namespace skelvane::urlpattern;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_result(const std::optional<MatchResult>& r) {
  if (!r) return;
  for (const auto& component : r->components) {
    for (const auto& [name, value] : component.groups) {
      if (value) check(component.input.find(*value) != std::string::npos);
    }
  }
}

constexpr std::size_t kMaxQuantifiers = 3;
constexpr std::size_t kMaxInput = 8;

// Printable ASCII: the input keeps its length through URL parsing.
bool printable(std::string_view s) {
  for (char c : s) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

void exercise(const UrlPattern& p, std::string_view url, std::string_view path) {
  const auto by_text = p.exec(url);
  check_result(by_text);
  check(p.matches(url) == by_text.has_value());
  Init input;
  input.protocol = "https";
  input.pathname = std::string(path);
  const auto by_init = p.exec(input);
  check_result(by_init);
  check(p.matches(input) == by_init.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nl = all.find('\n');
  const std::string_view pattern = all.substr(0, nl);
  const std::string_view rest = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
  std::size_t quantifiers = 0;
  for (char c : pattern) quantifiers += (c == '*' || c == '+' || c == '?' || c == '{') ? 1 : 0;
  if (quantifiers > kMaxQuantifiers || rest.size() > kMaxInput || !printable(rest)) return 0;
  const std::string url = "https://example.com/" + std::string(rest);
  const std::string path = "/" + std::string(rest);
  switch (data[0] % 4) {
    case 0:
      if (auto p = UrlPattern::compile(pattern); p.ok()) exercise(*p, url, path);
      break;
    case 1:
      if (auto p = UrlPattern::from_string(pattern, Options{}, std::string("https://example.com/")); p.ok()) {
        exercise(*p, url, path);
      }
      break;
    default: {
      Init init;
      init.pathname = "/(" + std::string(pattern) + ")";
      if (auto p = UrlPattern::from_init(init, Options{data[0] % 4 == 3}); p.ok()) exercise(*p, url, path);
      break;
    }
  }
  return 0;
}
