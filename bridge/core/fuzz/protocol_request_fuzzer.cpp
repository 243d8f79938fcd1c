// libFuzzer program: one request of the page protocol. The input is the
// method and path on the first line, header lines up to an empty line, and
// the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/core/fuzz/fuzz_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* fuzz = new skelvane::bridge::fuzz::FuzzBridge();
  const std::string input = skelvane::bridge::fuzz::with_key({reinterpret_cast<const char*>(data), size});
  std::string_view rest = input;
  auto line = [&rest] {
    const size_t end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return l;
  };
  skelvane::bridge::ProtocolRequest request;
  const std::string_view first = line();
  const size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  request.url = "http://ipc.localhost/" + std::string(space == std::string_view::npos ? "" : first.substr(space + 1));
  for (std::string_view h = line(); !h.empty(); h = line()) {
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.push_back({std::string(h.substr(0, colon)), std::string(h.substr(colon + 1))});
  }
  request.body.assign(rest.begin(), rest.end());
  fuzz->bridge->handle_protocol_call("game", request, [](skelvane::bridge::ProtocolResponse) {});
  return 0;
}
