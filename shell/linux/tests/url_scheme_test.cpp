/*
 * Tests the XDG URL-scheme registration: the quoting of the desktop entry's Exec line, writing the
 * entry and the mimeapps.list default without disturbing other lines, refusing to write when no
 * absolute folder is available, and the registrar's per-executable answers and shared entry. Each
 * test points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder, so the user's own
 * files are never touched. The environment variables set here stay set for later tests in the same
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/common/environment.h"
#include "shell/linux/url_scheme.h"
#include "skelvane/settings.h"

namespace skelvane::shell::linux_host {
namespace {

// A missing file leaves the stream failed and yields an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopEntry, ExecQuoting) {
  EXPECT_EQ(desktop_exec_line("/opt/skelvane/skelvane"), "\"/opt/skelvane/skelvane\" %u");
  EXPECT_EQ(desktop_exec_line("/a b/$x\"y`z\\"), "\"/a b/\\\\$x\\\\\"y\\\\`z\\\\\\\\\" %u");
}

TEST(DesktopEntry, WritesEntryAndDefaultHandlerKeepingOtherDefaults) {
  char tmpl[] = "/tmp/skelvane-xdg-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::filesystem::create_directories(dir / "config");
  // The list already has another group and a stale default for the scheme, which must be replaced
  // in place rather than added twice.
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/skelvane=old.desktop\ntext/html=browser.desktop\n";
  // Two rounds show the call is idempotent: neither the MimeType item nor the default line may
  // appear twice.
  for (int round = 0; round < 2; ++round)
    ASSERT_TRUE(register_url_scheme("com.skelvane.desktop", "skelvane", "/opt/skelvane/skelvane").ok());
  std::string entry = slurp(dir / "data/applications/com.skelvane.desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/skelvane/skelvane\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/skelvane;\n"), std::string::npos);
  std::string list = slurp(dir / "config/mimeapps.list");
  EXPECT_EQ(list,
            "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/skelvane=com.skelvane.desktop.desktop\ntext/html=browser.desktop\n");
  // A newline in the scheme would start a new key in both files; the scheme name check rejects it
  // before any file is touched.
  auto bad = register_url_scheme("com.skelvane.desktop", "x\nExec=evil", "/opt/skelvane/skelvane");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid URL scheme name `x\nExec=evil`");
  std::filesystem::remove_all(dir);
}

// Relative folders mean nothing by the XDG rule: with no absolute folder to
// write in, each call fails with the reason and writes nowhere.
TEST(DesktopEntry, WithoutAnAbsoluteFolderNothingIsWritten) {
  char tmpl[] = "/tmp/skelvane-xdg-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::optional<std::string> home = environment_variable("HOME");
  // The data folder is looked up first and both it and HOME are relative, so all three calls fail
  // with the data-folder message even though XDG_CONFIG_HOME is absolute.
  setenv("XDG_DATA_HOME", "data", 1);
  setenv("XDG_CONFIG_HOME", "/tmp", 1);
  setenv("HOME", "home", 1);
  const std::string reason = "neither XDG_DATA_HOME nor HOME is an absolute path";
  EXPECT_EQ(register_url_scheme("com.skelvane.desktop", "skelvane", "/opt/skelvane/skelvane").message(), reason);
  EXPECT_EQ(is_url_scheme_registered("com.skelvane.desktop", "skelvane", "/opt/skelvane/skelvane").message(), reason);
  EXPECT_EQ(unregister_url_scheme("com.skelvane.desktop", "skelvane").message(), reason);
  // The working directory is the temporary folder, so any write through a relative path would have
  // landed here.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::current_path(before);
  if (home) setenv("HOME", home->c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST(DesktopEntry, RegistrarAnswersForItsOwnExecutableAndUnregistersOnlyItsDefault) {
  char tmpl[] = "/tmp/skelvane-xdg-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  // Both registrars share one entry file and one default line; only the executable differs, and
  // is_registered also compares the Exec line.
  XdgSchemeRegistrar ours("com.skelvane.desktop", "/opt/skelvane/skelvane");
  XdgSchemeRegistrar moved("com.skelvane.desktop", "/usr/local/bin/skelvane");
  // With no files yet, the lookups read empty text, so the answer is false rather than an error.
  EXPECT_FALSE(*ours.is_registered("skelvane"));
  ASSERT_TRUE(ours.register_scheme("skelvane").ok());
  EXPECT_TRUE(*ours.is_registered("skelvane"));
  // The entry opens another executable than this one: not registered for it.
  EXPECT_FALSE(*moved.is_registered("skelvane"));
  // Another program took the default: no longer ours, and unregistering leaves its line.
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/skelvane=other.desktop\ntext/html=browser.desktop\n";
  EXPECT_FALSE(*ours.is_registered("skelvane"));
  // Removing the only scheme deletes the entry, but the default line names other.desktop, does not
  // match ours, and is kept.
  ASSERT_TRUE(ours.unregister_scheme("skelvane").ok());
  EXPECT_EQ(slurp(dir / "config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/skelvane=other.desktop\ntext/html=browser.desktop\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "data/applications/com.skelvane.desktop.desktop"));
  // Registered again and unregistered: our default line goes, the others stay.
  ASSERT_TRUE(ours.register_scheme("skelvane").ok());
  ASSERT_TRUE(ours.unregister_scheme("skelvane").ok());
  // The default line was re-added by register_scheme, and unregister removes only that exact line.
  EXPECT_EQ(slurp(dir / "config/mimeapps.list"), "[Default Applications]\ntext/html=browser.desktop\n");
  EXPECT_FALSE(*ours.is_registered("skelvane"));
  // An invalid scheme name is an error, not a false answer.
  EXPECT_FALSE(ours.is_registered("bad scheme").ok());
  std::filesystem::remove_all(dir);
}

// One entry opens every registered scheme; it goes with the last of them.
TEST(DesktopEntry, OneEntryListsEverySchemeUntilTheLastIsUnregistered) {
  char tmpl[] = "/tmp/skelvane-xdg-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const auto entry = dir / "data/applications/com.skelvane.desktop.desktop";
  XdgSchemeRegistrar ours("com.skelvane.desktop", "/opt/skelvane/skelvane");
  // The second round adds nothing, because the schemes read back from the entry are deduplicated
  // and keep their first-registration order.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ours.register_scheme("skelvane").ok());
    ASSERT_TRUE(ours.register_scheme("skelvane-dev").ok());
  }
  EXPECT_EQ(slurp(entry), std::string("[Desktop Entry]\nType=Application\nName=") + settings::product_name +
                              "\nComment=Opens skelvane://, skelvane-dev:// links in " + settings::product_name +
                              "\nExec=\"/opt/skelvane/skelvane\" %u\nTerminal=false\nNoDisplay=true\n"
                              "MimeType=x-scheme-handler/skelvane;x-scheme-handler/skelvane-dev;\n");
  EXPECT_TRUE(*ours.is_registered("skelvane"));
  EXPECT_TRUE(*ours.is_registered("skelvane-dev"));
  // The entry is rewritten with the remaining scheme and its stored Exec line, while the default
  // for the removed scheme goes.
  ASSERT_TRUE(ours.unregister_scheme("skelvane").ok());
  EXPECT_FALSE(*ours.is_registered("skelvane"));
  EXPECT_TRUE(*ours.is_registered("skelvane-dev"));
  EXPECT_NE(slurp(entry).find("\nMimeType=x-scheme-handler/skelvane-dev;\n"), std::string::npos) << slurp(entry);
  ASSERT_TRUE(ours.unregister_scheme("skelvane-dev").ok());
  // Removing the last scheme deletes the entry file itself.
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace skelvane::shell::linux_host
