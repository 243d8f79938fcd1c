/*
 * Checks when exe_path_text may drop the extended-length prefix. The prefix stays for UNC paths,
 * reserved device names, components ending in a dot or a space, invalid characters and paths
 * longer than 260 units; otherwise it is dropped. An unpaired surrogate becomes U+FFFD in either
 * case.
 */
#include <gtest/gtest.h>

#include "shell/links/exe_path.h"

namespace skelvane::shell {
namespace {

TEST(ExePathText, DropsThePrefixOnlyWhenSafe) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const std::u16string long_name(255, u'a');
  const std::u16string too_long_name(256, u'a');
  // 4 ("\\?\") + 3 ("C:\") + components: make the whole 260 and 261 units.
  const std::u16string fill_260 = u"\\\\?\\C:\\" + std::u16string(253, u'b');
  const std::u16string fill_261 = u"\\\\?\\C:\\" + std::u16string(254, u'b');
  // COM0 and console are not reserved names, so those rows lose the prefix, while con, NUL.txt and
  // "com1 .exe" keep it.
  const std::vector<Case> cases = {
      {u"\\\\?\\C:\\Program Files\\Skelvane\\skelvane.exe", "C:\\Program Files\\Skelvane\\skelvane.exe"},
      {u"\\\\?\\d:\\x.exe", "d:\\x.exe"},
      {u"\\\\?\\UNC\\server\\share\\s.exe", "\\\\?\\UNC\\server\\share\\s.exe"},
      {u"\\\\?\\C:\\con\\s.exe", "\\\\?\\C:\\con\\s.exe"},
      {u"\\\\?\\C:\\dir\\NUL.txt", "\\\\?\\C:\\dir\\NUL.txt"},
      {u"\\\\?\\C:\\dir\\com1 .exe", "\\\\?\\C:\\dir\\com1 .exe"},
      {u"\\\\?\\C:\\dir\\COM0.exe", "C:\\dir\\COM0.exe"},
      {u"\\\\?\\C:\\dir\\console.exe", "C:\\dir\\console.exe"},
      {u"\\\\?\\C:\\trailing.\\s.exe", "\\\\?\\C:\\trailing.\\s.exe"},
      {u"\\\\?\\C:\\trailing \\s.exe", "\\\\?\\C:\\trailing \\s.exe"},
      {u"\\\\?\\C:\\a*b\\s.exe", "\\\\?\\C:\\a*b\\s.exe"},
      {u"\\\\?\\C:\\a\tb\\s.exe", "\\\\?\\C:\\a\tb\\s.exe"},
      // A 255-unit name is a valid component, but the whole path is then past 260.
      {u"\\\\?\\C:\\" + long_name, "\\\\?\\C:\\" + std::string(255, 'a')},
      {u"\\\\?\\C:\\" + too_long_name, "\\\\?\\C:\\" + std::string(256, 'a')},
      {fill_260, "C:\\" + std::string(253, 'b')},
      {fill_261, "\\\\?\\C:\\" + std::string(254, 'b')},
      {u"\\\\?\\C:\\" + std::u16string(1, char16_t(0xD800)) + u".exe", "\\\\?\\C:\\\xEF\xBF\xBD.exe"},
      {u"C:\\no\\prefix.exe", "C:\\no\\prefix.exe"},
  };
  // The expected text is streamed so a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(exe_path_text(c.in), c.out) << c.out;
}

// The path and %1 are quoted separately and joined by one space.
TEST(ExePathText, OpenCommand) { EXPECT_EQ(scheme_open_command("C:\\s.exe"), "\"C:\\s.exe\" \"%1\""); }

}  // namespace
}  // namespace skelvane::shell
