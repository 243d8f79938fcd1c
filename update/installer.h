// Starting a verified installer: its kind, the folder it is written to and the
// command line it gets for each install mode.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::update {

enum class InstallerKind { Nsis, Msi, Zip };
enum class InstallMode { BasicUi, Quiet, Passive };

// The kind told by the first bytes; none for data of no known kind.
std::optional<InstallerKind> installer_kind(std::span<const uint8_t> bytes);

// Quoting of one UTF-8 argument (bytes that are not UTF-8 become U+FFFD).
std::string quote_for_msi_property(std::string_view argument);
std::string quote_for_nsis_argument(std::string_view argument);

struct InstallSettings {
  std::string package_name;  // names the folder and the file
  std::string version;       // release version text
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool restart = true;
  std::vector<std::string> launch_arguments;  // program first, as captured at start
  // The client's link schemes: a launch argument that is a link of one goes
  // to the installer as the URL parser writes it.
  std::vector<std::string> link_schemes;
};

// The launch arguments after the program, quoted for the installer, which
// hands them to the restarted client. Links of the client's schemes go in as
// the URL parser writes them (one that does not parse is left out), and so
// does every other argument that the kind's quoting keeps intact on its way
// through the installer's command line; the rest is left out.
std::vector<std::string> relaunch_arguments(const InstallSettings& settings, InstallerKind kind);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> arguments;
  // The arguments joined by single spaces.
  std::string parameters() const;
};

// msiexec and its arguments; `system_root` is SYSTEMROOT when set and valid.
InstallerCommand msi_command(const std::string& package_path, const InstallSettings& settings,
                             const std::optional<std::string>& system_root);
InstallerCommand nsis_command(const std::string& installer_path, const InstallSettings& settings);

// "<package>-<version>-updater-<6 letters or digits>".
std::string updater_temp_folder_name(std::string_view package, std::string_view version, std::string_view random6);
std::string random_folder_suffix();
// Makes a new folder of that name directly in `temp_root`, drawing again when
// the name is taken.
Result<std::filesystem::path> create_updater_temp_folder(const std::filesystem::path& temp_root,
                                                         std::string_view package, std::string_view version);

struct PlacedInstaller {
  std::filesystem::path path;
  InstallerKind kind;  // Nsis or Msi
};
// Writes the installer (or extracts the archive and picks its installer) in `folder`.
Result<PlacedInstaller> place_installer(std::span<const uint8_t> bytes, InstallerKind kind,
                                        const std::filesystem::path& folder, const InstallSettings& settings);

// The error text of a ShellExecuteW result of 32 or less.
std::string shell_execute_error_text(intptr_t result);

// Installer starts in progress, so that the end of the process, which would
// cut one off half written or half started, can wait for them. Shared by
// the update calls' threads and the main thread.
class InstallerStarts {
 public:
  // Held from the first write of an installer until its start has failed
  // (or the process ends with it started).
  class Hold {
   public:
    explicit Hold(InstallerStarts* starts);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    InstallerStarts* starts_;
  };
  // True once none is in progress; false when `bound` passed first.
  bool wait_until_none(std::chrono::milliseconds bound);
  // Threads in wait_until_none now (for tests that must know one waits).
  int waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int waiting_ = 0;
};

struct InstallHooks {
  std::function<void()> before_start;     // the shell's exit clean-up
  std::function<void(int)> exit_process;  // ends the process; the default does
  std::filesystem::path temp_root;        // empty: the system's temporary folder
  InstallerStarts* starts = nullptr;      // none: nothing waits for the start
};

// Writes and starts the installer, then ends the process with code 0. Returns
// only on failure (or when a test's exit hook returns); a failure leaves no
// folder of its own behind. Outside Windows the installer is never started:
// the call fails after writing nothing.
Result<void> install_update(std::span<const uint8_t> bytes, const InstallSettings& settings, const InstallHooks& hooks);

}  // namespace skelvane::update
