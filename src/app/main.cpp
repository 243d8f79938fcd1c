// The process entry: the build's platform, then the client's start.
#include "src/app/start.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/win32/host/platform.h"
#include "shell/win32/host/startup.h"

// start_app never returns, so neither entry returns a value: the process always ends inside it.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  skelvane::shell::win32::prepare_main_thread();
  skelvane::client::start_app(*skelvane::shell::win32::make_platform());
}
#else
#include "shell/gtk/platform.h"

int main(int argc, char** argv) {
  // First, so a stack that runs out on this thread ends by the fatal stop naming thread 'main'.
  skelvane::shell::gtk::prepare_main_thread();
  skelvane::client::start_app(*skelvane::shell::gtk::make_platform(argc, argv));
}
#endif
