// libFuzzer program: one posted message, as a frame of the top document
// would post it, through key check, admission and the services.
#include <cstdint>
#include <string>

#include "bridge/core/fuzz/fuzz_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* fuzz = new skelvane::bridge::fuzz::FuzzBridge();
  const std::string message = skelvane::bridge::fuzz::with_key({reinterpret_cast<const char*>(data), size});
  fuzz->bridge->handle_posted_message("main", message, "http://localhost:3000/launcher");
  return 0;
}
