// A second launch for the single-instance test: hands its arguments to the
// running test process and exits with 0 when handed over (taken in time or
// not), 2 when it became a first instance.
#include <windows.h>

#include "shell/links/single_instance.h"

int wmain(int, wchar_t**) {
  skelvane::shell::SecondLaunch launch{"C:\\w", {"a.exe", "skelvane://join/1", ""}};
  auto start = skelvane::shell::start_single_instance(
      "com.skelvane.sitest", launch, [](skelvane::shell::SecondLaunch) {}, nullptr);
  return start.role == skelvane::shell::InstanceRole::HandedOver ? 0 : 2;
}
