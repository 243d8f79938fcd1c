/*
 * Writes to the standard error handle in chunks until all of the text is written or a write fails.
 */
#include <windows.h>

#include <algorithm>

#include "platform/common/standard_error.h"

namespace skelvane {

void write_standard_error(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    // Each write is capped at 1 GiB so its length fits the DWORD count.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(err, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace skelvane
