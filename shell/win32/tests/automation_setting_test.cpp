// The host's web-view half built with another automation variable than the
// build's own (SKELVANE_OTHER_AUTOMATION_SWITCH, from a settings header made
// for this test): the host reads the variable the setting names, and the
// build's usual name means nothing to it.
#include <windows.h>

#include <gtest/gtest.h>

#include "shell/win32/host/webview_host.h"

namespace skelvane::shell::win32 {
namespace {

TEST(AutomationSetting, TheSettingNamesTheVariableTheHostReads) {
  struct Case {
    const wchar_t* other;         // SKELVANE_OTHER_AUTOMATION_SWITCH, null: unset
    const wchar_t* default_name;  // SKELVANE_WEBVIEW_AUTOMATION, null: unset
    bool on;
  };
  for (Case c : {Case{L"true", nullptr, true}, Case{nullptr, L"true", false}, Case{L"false", L"true", false},
                 Case{L"true", L"false", true}}) {
    SetEnvironmentVariableW(L"SKELVANE_OTHER_AUTOMATION_SWITCH", c.other);
    SetEnvironmentVariableW(L"SKELVANE_WEBVIEW_AUTOMATION", c.default_name);
    EXPECT_EQ(webview_automation_enabled(), c.on)
        << (c.other ? "set" : "unset") << " / " << (c.default_name ? "set" : "unset");
  }
  EXPECT_EQ(automation_variable(), L"SKELVANE_OTHER_AUTOMATION_SWITCH");
  SetEnvironmentVariableW(L"SKELVANE_OTHER_AUTOMATION_SWITCH", nullptr);
  SetEnvironmentVariableW(L"SKELVANE_WEBVIEW_AUTOMATION", nullptr);
}

}  // namespace
}  // namespace skelvane::shell::win32
