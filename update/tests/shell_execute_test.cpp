// install_update under Wine: a fake installer records the command line that
// ShellExecuteW started it with, for each install mode and restart flag.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "testing/support/testsupport.h"
#include "update/installer.h"

namespace fs = std::filesystem;
using namespace skelvane::update;

namespace {

std::string native(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  return path;
}

struct Run : ::testing::Test {
  fs::path root;
  fs::path log;
  bool cleaned = false;
  std::optional<int> exit_code;
  InstallHooks hooks;

  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("skelvane-shell-" + std::to_string(rd()));
    fs::create_directories(root / "temp");
    log = root / "command-line.txt";
    SetEnvironmentVariableW(L"SKELVANE_FAKE_INSTALLER_LOG", log.wstring().c_str());
    hooks.before_start = [this] { cleaned = true; };
    hooks.exit_process = [this](int code) { exit_code = code; };
    hooks.temp_root = root / "temp";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The command line of the started fake, once it has written it and ended,
  // so that nothing it holds is still open when the test goes on. The log is
  // opened sharing everything: the fake may still hold the handle it renamed
  // the file with. The five-minute guard only ends a test whose fake never
  // starts.
  std::string recorded() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::string text;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = shared_read(log);
    }
    const size_t end = text.find('\n');
    if (end == std::string::npos) return "<the fake installer wrote nothing>";
    if (HANDLE fake = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(text.substr(0, end)))) {
      WaitForSingleObject(fake, 300000);
      CloseHandle(fake);
    }
    fs::remove(log);
    return text.substr(end + 1);
  }
  static std::string shared_read(const fs::path& path) {
    HANDLE file =
        CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
  }
  static std::vector<uint8_t> fake() {
    auto text = skelvane::testing::read_file(native(SKELVANE_FAKE_INSTALLER));
    return {text.begin(), text.end()};
  }
  static InstallSettings settings(InstallMode mode, bool restart) {
    InstallSettings s;
    s.package_name = "Skelvane";
    s.version = "0.9.0";
    s.mode = mode;
    s.restart = restart;
    s.launch_arguments = {"C:\\skelvane\\skelvane.exe", "skelvane://join/abc", "C:\\My Games\\"};
    return s;
  }
};

TEST_F(Run, NsisInstallerGetsTheArgumentsOfEachMode) {
  struct Case {
    InstallMode mode;
    bool restart;
    std::string parameters;
  } cases[] = {
      {InstallMode::Quiet, true, R"(/S /UPDATE /R /ARGS "skelvane://join/abc" "C:\My Games\\")"},
      {InstallMode::Quiet, false, "/S /UPDATE"},
      {InstallMode::Passive, true, R"(/P /UPDATE /R /ARGS "skelvane://join/abc" "C:\My Games\\")"},
      {InstallMode::Passive, false, "/P /UPDATE"},
      {InstallMode::BasicUi, true, R"(/UPDATE /ARGS "skelvane://join/abc" "C:\My Games\\")"},
      {InstallMode::BasicUi, false, "/UPDATE"},
  };
  const auto bytes = fake();
  for (const auto& c : cases) {
    exit_code.reset();
    cleaned = false;
    auto r = install_update(bytes, settings(c.mode, c.restart), hooks);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(exit_code, 0);
    const std::string line = recorded();
    EXPECT_TRUE(line.ends_with("Skelvane-0.9.0-installer.exe\" " + c.parameters) ||
                line.ends_with("Skelvane-0.9.0-installer.exe " + c.parameters))
        << line;
  }
  // Every start made a folder of its own in the temporary folder.
  size_t folders = 0;
  for (auto& e : fs::directory_iterator(root / "temp")) {
    EXPECT_TRUE(e.path().filename().string().starts_with("Skelvane-0.9.0-updater-"));
    EXPECT_TRUE(fs::exists(e.path() / "Skelvane-0.9.0-installer.exe"));
    ++folders;
  }
  EXPECT_EQ(folders, std::size(cases));
}

TEST_F(Run, HostileLaunchArgumentsReachTheInstallerQuotedOrNotAtAll) {
  auto s = settings(InstallMode::Quiet, true);
  s.link_schemes = {"skelvane"};
  s.launch_arguments = {"C:\\skelvane\\skelvane.exe", R"(skelvane://join/x" /S "y)", R"(a" /NCRC /D=C:\x)", "/S x"};
  auto r = install_update(fake(), s, hooks);
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string line = recorded();
  EXPECT_TRUE(line.ends_with(R"(-installer.exe" /S /UPDATE /R /ARGS "skelvane://join/x%22%20/S%20%22y")") ||
              line.ends_with(R"(-installer.exe /S /UPDATE /R /ARGS "skelvane://join/x%22%20/S%20%22y")"))
      << line;
}

TEST_F(Run, MsiexecComesFromSystemRoot) {
  // A fake system folder whose msiexec.exe is the fake installer.
  const fs::path system_root = root / "Windows";
  fs::create_directories(system_root / "System32");
  fs::copy_file(native(SKELVANE_FAKE_INSTALLER), system_root / "System32" / "msiexec.exe");
  wchar_t saved[MAX_PATH] = {};
  GetEnvironmentVariableW(L"SYSTEMROOT", saved, MAX_PATH);
  SetEnvironmentVariableW(L"SYSTEMROOT", system_root.wstring().c_str());

  std::vector<uint8_t> msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
  auto s = settings(InstallMode::Quiet, true);
  s.launch_arguments = {"C:\\skelvane\\skelvane.exe", "-k=a b"};
  auto r = install_update(msi, s, hooks);
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string line = recorded();
  EXPECT_NE(line.find("msiexec.exe"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(R"(-installer.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="-k=""a b""")"))
      << line;
  EXPECT_NE(line.find(R"( /i ")"), std::string::npos) << line;

  // Without msiexec.exe the start fails with the system's text, after the clean-up.
  fs::remove(system_root / "System32" / "msiexec.exe");
  cleaned = false;
  exit_code.reset();
  r = install_update(msi, s, hooks);
  SetEnvironmentVariableW(L"SYSTEMROOT", saved);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().ends_with(" (os error 2)")) << r.message();
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(exit_code);
}

// The installer's folder is the call's own: a failed install leaves nothing
// of it in the temporary folder.
TEST_F(Run, AFailedInstallTakesItsFolderAway) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool started_clean_up;  // the failure came after the clean-up
  };
  // A ZIP archive (an empty one) holds no installer: placing it fails.
  const std::vector<uint8_t> empty_zip = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A package for an msiexec that is not there: ShellExecuteW fails.
  const std::vector<uint8_t> msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
  const Case cases[] = {
      {"nothing to place", empty_zip, false},
      {"a start that fails", msi, true},
  };
  wchar_t saved[MAX_PATH] = {};
  GetEnvironmentVariableW(L"SYSTEMROOT", saved, MAX_PATH);
  SetEnvironmentVariableW(L"SYSTEMROOT", (root / "no-windows").wstring().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cleaned = false;
    exit_code.reset();
    auto r = install_update(c.bytes, settings(InstallMode::Quiet, true), hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(cleaned, c.started_clean_up) << r.message();
    EXPECT_FALSE(exit_code);
    EXPECT_TRUE(fs::is_empty(root / "temp")) << fs::directory_iterator(root / "temp")->path();
  }
  SetEnvironmentVariableW(L"SYSTEMROOT", saved);
}

// An update call's thread is a worker of its own: the installer's start there
// is made inside a COM apartment, which the shell's handlers may need.
TEST_F(Run, TheInstallerIsStartedFromAWorkerInAnApartment) {
  HRESULT apartment = E_FAIL;
  hooks.exit_process = [&](int code) {
    exit_code = code;
    // Right after ShellExecuteW, on its thread. S_FALSE: already in one.
    apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment)) CoUninitialize();
  };
  skelvane::Result<void> r = skelvane::Error{"not called"};
  std::thread worker([&] { r = install_update(fake(), settings(InstallMode::Quiet, false), hooks); });
  worker.join();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(apartment, S_FALSE) << "ShellExecuteW was called outside a COM apartment";
  EXPECT_FALSE(recorded().empty());
}

}  // namespace
