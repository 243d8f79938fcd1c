/*
 * Provides helpers shared by the tests. File paths are built from an environment variable or a
 * built-in default and converted to the Windows form on Windows. Other helpers read whole files,
 * detect Wine and word system error codes. On Linux, resident memory is reset and read through the
 * process's /proc files.
 */
#include "testing/support/testsupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace skelvane::testing {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset and gives the fallback.
  return v && *v ? v : fallback;
}

// Unix paths handed to a Windows test under Wine live on drive Z:.
std::string native_path(std::string path) {
#ifdef _WIN32
  // A Unix path such as "/srv/data" becomes "Z:\srv\data".
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

}  // namespace

std::string testdata_path(std::string_view relative) {
  return native_path(env_or("SKELVANE_TESTDATA", SKELVANE_DEFAULT_TESTDATA) + "/" + std::string(relative));
}

std::string source_path(std::string_view relative) {
  return native_path(env_or("SKELVANE_SOURCE_DIR", SKELVANE_DEFAULT_SOURCE_DIR) + "/" + std::string(relative));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function, and the Windows one does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

#ifdef _WIN32
std::string system_text(unsigned long code) {
  char buffer[512] = "";
  // Returns the number of characters written, or 0 on failure, so an unknown code gives an empty
  // string.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}
#endif

bool reset_peak_memory() {
  // The address sanitizer's allocator keeps freed blocks in quarantine and
  // maps shadow memory: its peaks say nothing of the client's own.
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  // Writing "5" to clear_refs resets the VmHWM peak to the current resident size; without this
  // file, e.g. off Linux, the stream fails and the result is false.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

std::pair<size_t, size_t> resident_memory() {
  std::ifstream status("/proc/self/status");
  size_t now = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    size_t kib = 0;
    fields >> name >> kib;
    // The status file gives kB, and the shift multiplies by 1024, so 2048 becomes 2097152 bytes; a
    // missing line leaves 0.
    if (name == "VmRSS:") now = kib << 10;
    if (name == "VmHWM:") peak = kib << 10;
  }
  return {now, peak};
}

}  // namespace skelvane::testing
