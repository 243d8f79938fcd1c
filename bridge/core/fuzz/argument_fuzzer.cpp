// libFuzzer program: the argument readers over any JSON a page may send, read
// as the bridge reads it (depth and size bounded).
#include <cstdint>
#include <string_view>

#include "bridge/core/fuzz/fuzz_bridge.h"
#include "platform/json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skelvane::bridge;
  auto body = skelvane::json::read({reinterpret_cast<const char*>(data), size});
  if (!body) return 0;
  PageCall call;
  call.cmd = "plugin:fuzz|read";
  call.body = std::move(*body);
  fuzz::read_every_kind(call);
  (void)dump_json(std::get<Json>(call.body));
  return 0;
}
