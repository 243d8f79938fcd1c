// Process entry of the Windows build.
#include <windows.h>

#include "shell/win32/host/start.h"
#include "shell/win32/host/startup.h"

namespace {

[[noreturn]] void entry_point() { skelvane::shell::win32::start_app(); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  skelvane::shell::win32::prepare_main_thread();
  entry_point();
}
