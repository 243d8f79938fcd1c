/*
 * Writes and starts the installer through the Windows API. start_installer makes a fresh folder
 * under the temporary root, places the installer in it, runs before_start, builds the msiexec or
 * NSIS command, and starts it with ShellExecuteW. On success it ends the process with code 0; each
 * failure after the folder exists removes that folder.
 */
#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/common/com_apartment_windows.h"
#include "platform/common/environment.h"
#include "platform/common/system_error.h"
#include "platform/common/utf.h"
#include "platform/common/windows_text.h"
#include "update/installer_system.h"

namespace skelvane::update {

std::error_code write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // No sharing is allowed while the file is open, and an existing file is replaced.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {int(GetLastError()), std::system_category()};
  std::error_code ec;
  for (size_t done = 0; done < bytes.size() && !ec;) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit count, so large data goes in chunks of at most 2^30 bytes; 3 GiB,
    // for example, takes three calls.
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, size_t(1) << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr))
      ec = {int(GetLastError()), std::system_category()};
    // Whatever was written before a failure is still counted, and the loop ends on the error.
    done += wrote;
  }
  if (!CloseHandle(file) && !ec) ec = {int(GetLastError()), std::system_category()};
  return ec;
}

Result<void> start_installer(std::span<const uint8_t> bytes, InstallerKind kind, const InstallSettings& settings,
                             const InstallHooks& hooks) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path temp_root = hooks.temp_root.empty() ? fs::temp_directory_path(ec) : hooks.temp_root;
  if (ec) return Error{os_error_text(ec)};
  auto folder = create_updater_temp_folder(temp_root, settings.package_name, settings.version);
  if (!folder) return folder.error();
  // The folder is this call's own: an install that fails takes it away again.
  auto failed = [&folder](Error error) -> Result<void> {
    std::error_code ignored;
    // Removal errors are ignored so that the original error is the one returned.
    fs::remove_all(*folder, ignored);
    return error;
  };
  auto placed = place_installer(bytes, kind, *folder, settings);
  if (!placed) return failed(placed.error());

  // The clean-up hook runs once the installer is on disk, before the command is built, and also
  // when the start later fails.
  if (hooks.before_start) hooks.before_start();

  const std::string path = utf8_of(placed->path);
  InstallerCommand cmd = placed->kind == InstallerKind::Msi
                             ? msi_command(path, settings, environment_variable("SYSTEMROOT"))
                             : nsis_command(path, settings);
  const std::wstring program = widen(cmd.program), parameters = widen(cmd.parameters());
  // Called on an update call's worker thread.
  enter_com_apartment();
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
  // ShellExecuteW signals failure with a value of 32 or less, which shell_execute_error_text turns
  // into a message.
  if (result <= 32) return failed(Error{shell_execute_error_text(result)});
  if (hooks.exit_process)
    hooks.exit_process(0);
  else
    ExitProcess(0);
  // Reached only when an exit hook returns, as in tests.
  return {};
}

}  // namespace skelvane::update
