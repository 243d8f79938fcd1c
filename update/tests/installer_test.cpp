#include "update/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#endif

#include "testing/support/testsupport.h"

namespace fs = std::filesystem;
using namespace skelvane::update;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

TEST(InstallerKind, ToldByTheFirstBytes) {
  struct Case {
    std::vector<uint8_t> data;
    std::optional<InstallerKind> kind;
  } cases[] = {
      {bytes({'M', 'Z'}), InstallerKind::Nsis},
      {bytes({'M', 'Z', 0}), InstallerKind::Nsis},
      {bytes({'M'}), std::nullopt},
      {bytes({}), std::nullopt},
      {bytes({'Z', 'M'}), std::nullopt},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), InstallerKind::Msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03, 0x04}), InstallerKind::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), InstallerKind::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), InstallerKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), InstallerKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x50, 0x4B, 0x01, 0x02}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.data), c.kind) << ::testing::PrintToString(c.data);
}

TEST(Quoting, MsiProperty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"skelvane://join/abc", "skelvane://join/abc"},
      {"a b", R"(""a b"")"},
      {R"(say"hi)", R"(""say""""hi"")"},
      {"-k=a b", R"(-k=""a b"")"},
      {"-k=v", "-k=v"},
      {"k=a b", R"(""k=a b"")"},
      {"-k a=b c", R"(-k a=""b c"")"},
      {"-k=a=b c", R"(-k=""a=b c"")"},
      {"bad\xFF byte", "\"\"bad\xEF\xBF\xBD byte\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_msi_property(c.in), c.out) << c.in;
}

TEST(Quoting, NsisArgument) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"skelvane://join/abc", R"("skelvane://join/abc")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\Program Files\Skelvane\)", R"("C:\Program Files\Skelvane\\")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(x\y z)", R"("x\y z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_nsis_argument(c.in), c.out) << c.in;
}

InstallSettings settings(InstallMode mode, bool restart, std::vector<std::string> launch,
                         std::vector<std::string> extra = {}) {
  InstallSettings s;
  s.package_name = "Skelvane";
  s.version = "0.9.0";
  s.mode = mode;
  s.restart = restart;
  s.launch_arguments = std::move(launch);
  s.installer_args = std::move(extra);
  return s;
}

using Args = std::vector<std::string>;
const std::string kExe = R"(C:\Users\me\AppData\Local\Temp\Skelvane-0.9.0-updater-Ab3dE9\Skelvane-0.9.0-installer.exe)";

TEST(InstallerCommand, NsisArgumentsPerModeAndRestartFlag) {
  struct Case {
    InstallMode mode;
    bool restart;
    Args launch, extra, expected;
  } cases[] = {
      {InstallMode::Quiet, true, {"skelvane.exe"}, {}, {"/S", "/UPDATE", "/R", "/ARGS"}},
      {InstallMode::Quiet,
       true,
       {"skelvane.exe", "skelvane://join/x"},
       {},
       {"/S", "/UPDATE", "/R", "/ARGS", R"("skelvane://join/x")"}},
      {InstallMode::Quiet, false, {"skelvane.exe", "skelvane://join/x"}, {}, {"/S", "/UPDATE"}},
      {InstallMode::Passive, true, {"skelvane.exe"}, {"/D=x"}, {"/P", "/UPDATE", "/R", "/ARGS", "/D=x"}},
      {InstallMode::Passive, false, {"skelvane.exe"}, {"/D=x"}, {"/P", "/UPDATE", "/D=x"}},
      {InstallMode::BasicUi, true, {"skelvane.exe", "a"}, {}, {"/UPDATE", "/ARGS", "a"}},
      {InstallMode::BasicUi, false, {"skelvane.exe", "a"}, {}, {"/UPDATE"}},
      {InstallMode::Quiet,
       true,
       {"skelvane.exe", R"(C:\My Games\)"},
       {},
       {"/S", "/UPDATE", "/R", "/ARGS", R"("C:\My Games\\")"}},
  };
  for (const auto& c : cases) {
    auto cmd = nsis_command(kExe, settings(c.mode, c.restart, c.launch, c.extra));
    EXPECT_EQ(cmd.program, kExe);
    EXPECT_EQ(cmd.arguments, c.expected);
  }
  EXPECT_EQ(nsis_command(kExe, settings(InstallMode::Quiet, true, {"p", "a b", "c"})).parameters(),
            R"(/S /UPDATE /R /ARGS "a b" c)");
}

TEST(InstallerCommand, MsiexecArgumentsPerModeAndRestartFlag) {
  const std::string msi = R"(C:\Temp\Skelvane 0.9.0\Skelvane-0.9.0-installer.msi)";
  const std::string quoted = "\"" + msi + "\"";
  struct Case {
    InstallMode mode;
    bool restart;
    Args launch, extra, expected;
  } cases[] = {
      {InstallMode::Quiet,
       true,
       {"skelvane.exe"},
       {},
       {"/i", quoted, "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}},
      {InstallMode::Quiet, false, {"skelvane.exe", "x"}, {}, {"/i", quoted, "/quiet", "/promptrestart"}},
      {InstallMode::Passive,
       true,
       {"skelvane.exe", "-k=a b", "plain"},
       {"ALLUSERS=1"},
       {"/i", quoted, "/passive", "/promptrestart", "ALLUSERS=1", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="-k=""a b"" plain")"}},
      {InstallMode::BasicUi,
       false,
       {"skelvane.exe"},
       {"A=1", "B=2"},
       {"/i", quoted, "/qb+", "/promptrestart", "A=1", "B=2"}},
  };
  for (const auto& c : cases) {
    auto cmd = msi_command(msi, settings(c.mode, c.restart, c.launch, c.extra), std::string(R"(C:\Windows)"));
    EXPECT_EQ(cmd.program, R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_EQ(cmd.arguments, c.expected);
  }
  EXPECT_EQ(msi_command(msi, settings(InstallMode::Quiet, false, {}), std::nullopt).program, "msiexec.exe");
}

// Launch arguments from outside on their way to the restarted client: links
// go in as the URL parser writes them, and nothing may end the installer's
// quoting early, so no argument becomes a switch of the installer.
TEST(InstallerCommand, HostileLaunchArgumentsNeverBecomeSwitches) {
  struct Case {
    std::string argument;
    std::string nsis;  // the parameters after "/S /UPDATE /R /ARGS"; empty: left out
    std::string msi;   // the LAUNCHAPPARGS value between its quotes; empty: left out
  } cases[] = {
      // Links, written anew: quotes and spaces of a link are percent-encoded.
      {R"(skelvane://join/x" /S "y)", R"("skelvane://join/x%22%20/S%20%22y")", R"(skelvane://join/x%22%20/S%20%22y)"},
      {R"(skelvane://join/x" /NCRC /D=C:\evil)", R"("skelvane://join/x%22%20/NCRC%20/D=C:\evil")",
       R"(skelvane://join/x%22%20/NCRC%20/D=C:\evil)"},
      {R"(  SKELVANE://join/it's?a="b"#c d)", R"("skelvane://join/it's?a=%22b%22#c%20d")",
       R"(skelvane://join/it's?a=%22b%22#c%20d)"},
      // Where the parser keeps a quote (an opaque host or path), NSIS cannot
      // take the link; msiexec's doubled quotes can.
      {R"(skelvane://a"b/)", "", R"(""skelvane://a""""b/"")"},
      {R"(skelvane:x" /S "y)", "", R"(""skelvane:x"""" /S """"y"")"},
      // A link of ours that does not parse is left out.
      {"skelvane://[::1", "", ""},
      // Other arguments: what no quoting keeps whole is left out.
      {R"(x" /S "y)", "", R"(""x"""" /S """"y"")"},
      {R"(x" /S "y)", "", R"(""x"""" /S """"y"")"},
      {"/S x", "", R"(""/S x"")"},
      {"/NCRC", "", "/NCRC"},
      {"it's", "", "it's"},
      {"a`b", "", "a`b"},
      {"line\nbreak", "", ""},
      {R"(say"hi)", "", R"(""say""""hi"")"},
      // Honest arguments keep their form.
      {R"(C:\My Games\)", R"("C:\My Games\\")", ""},
      {"-k=a b", R"("-k=a b")", R"(-k=""a b"")"},
      {"it's here", R"("it's here")", R"(""it's here"")"},
      {"plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    auto s = settings(InstallMode::Quiet, true, {"skelvane.exe", c.argument});
    s.link_schemes = {"skelvane"};
    const std::string nsis = nsis_command(kExe, s).parameters();
    EXPECT_EQ(nsis, "/S /UPDATE /R /ARGS" + (c.nsis.empty() ? "" : " " + c.nsis)) << c.argument;
    const auto msi = msi_command("C:\\p.msi", s, std::nullopt).arguments;
    EXPECT_EQ(msi.back(), "LAUNCHAPPARGS=\"" + c.msi + "\"") << c.argument;
  }
}

TEST(InstallerCommand, ShellExecuteResultTexts) {
  EXPECT_EQ(shell_execute_error_text(0), "the system is out of memory or resources");
  EXPECT_EQ(shell_execute_error_text(26), "a sharing violation occurred");
  EXPECT_EQ(shell_execute_error_text(27), "no application is associated with the installer");
  EXPECT_EQ(shell_execute_error_text(31), "no application is associated with the installer");
  for (int r : {28, 29, 30}) EXPECT_EQ(shell_execute_error_text(r), "the DDE transaction failed");
  EXPECT_EQ(shell_execute_error_text(32), "the specified DLL was not found");
  EXPECT_EQ(shell_execute_error_text(-5), "ShellExecuteW failed with code -5");
  EXPECT_EQ(shell_execute_error_text(12), "ShellExecuteW failed with code 12");
  for (int r : {2, 3, 5, 8, 11}) {
    auto text = shell_execute_error_text(r);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(r) + ")")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  }
#ifdef _WIN32
  // The system's own message: Wine words it differently from Windows.
  EXPECT_EQ(shell_execute_error_text(2), skelvane::testing::running_under_wine()
                                             ? "File not found. (os error 2)"
                                             : "The system cannot find the file specified. (os error 2)");
#endif
}

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("skelvane-installer-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(InstallerFolder, NamedAfterPackageAndVersionWithSixRandomCharacters) {
  TempRoot root;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto folder = create_updater_temp_folder(root.path, "Skelvane", "0.9.0");
    ASSERT_TRUE(folder.ok()) << folder.message();
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(folder->parent_path(), root.path);
    const std::string name = folder->filename().string();
    ASSERT_EQ(name.size(), std::string("Skelvane-0.9.0-updater-").size() + 6) << name;
    EXPECT_TRUE(name.starts_with("Skelvane-0.9.0-updater-")) << name;
    for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  auto missing = create_updater_temp_folder(root.path / "no" / "such", "Skelvane", "0.9.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find(" (os error "), std::string::npos) << missing.message();
}

std::vector<uint8_t> zip_fixture(const std::string& name) {
  std::string dir = SKELVANE_ZIP_FIXTURES;
#ifdef _WIN32
  if (dir.starts_with("/")) dir = "Z:" + dir;
#endif
  auto text = skelvane::testing::read_file(dir + "/" + name);
  return {text.begin(), text.end()};
}

TEST(PlaceInstaller, WritesOrExtractsAndPicksTheInstaller) {
  TempRoot root;
  auto s = settings(InstallMode::Quiet, true, {});
  std::vector<uint8_t> exe = bytes({'M', 'Z', 1, 2, 3});
  auto placed = place_installer(exe, InstallerKind::Nsis, root.path, s);
  ASSERT_TRUE(placed.ok()) << placed.message();
  EXPECT_EQ(placed->path, root.path / "Skelvane-0.9.0-installer.exe");
  EXPECT_EQ(skelvane::testing::read_file(placed->path.string()), std::string("MZ\1\2\3"));

  auto msi = place_installer(bytes({0xD0, 0xCF}), InstallerKind::Msi, root.path, s);
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(msi->path.filename(), "Skelvane-0.9.0-installer.msi");

  fs::create_directories(root.path / "zip");
  auto zip = place_installer(zip_fixture("good.zip"), InstallerKind::Zip, root.path / "zip", s);
  ASSERT_TRUE(zip.ok()) << zip.message();
  EXPECT_EQ(zip->path.filename(), "Skelvane_0.9.0_x64-setup.exe");  // not sub/inner.msi
  EXPECT_EQ(zip->kind, InstallerKind::Nsis);

  fs::create_directories(root.path / "nested");
  EXPECT_EQ(place_installer(zip_fixture("nested-only.zip"), InstallerKind::Zip, root.path / "nested", s).message(),
            "binary for the current target not found in the archive");

  // The system's own error for the file that cannot be made, not the C runtime's.
  auto unwritable = place_installer(exe, InstallerKind::Nsis, root.path / "no" / "such", s);
  ASSERT_FALSE(unwritable.ok());
#ifdef _WIN32
  EXPECT_EQ(unwritable.message(), skelvane::testing::system_text(ERROR_PATH_NOT_FOUND) + " (os error 3)");
#else
  EXPECT_EQ(unwritable.message(), std::string(std::strerror(ENOENT)) + " (os error 2)");
#endif

  fs::create_directories(root.path / "evil");
  auto evil = place_installer(zip_fixture("traversal.zip"), InstallerKind::Zip, root.path / "evil", s);
  EXPECT_FALSE(evil.ok());
  EXPECT_FALSE(fs::exists(root.path / "x.exe"));
}

TEST(InstallUpdate, RejectsDataOfNoKnownKind) {
  for (auto data : {bytes({}), bytes({'M'}), bytes({'h', 'e', 'l', 'l', 'o'})})
    EXPECT_EQ(install_update(data, settings(InstallMode::Quiet, true, {}), {}).message(),
              "invalid updater binary format");
}

#ifndef _WIN32
TEST(InstallUpdate, OutsideWindowsNothingIsStarted) {
  bool cleaned = false;
  InstallHooks hooks;
  hooks.before_start = [&] { cleaned = true; };
  hooks.exit_process = [](int) { FAIL() << "must not end the process"; };
  auto r = install_update(bytes({'M', 'Z'}), settings(InstallMode::Quiet, true, {}), hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("only in the Windows build"), std::string::npos);
  EXPECT_FALSE(cleaned);
}
#endif

}  // namespace
