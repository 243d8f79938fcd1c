/*
 * Writes files through the POSIX calls, and refuses to start an installer at all, so
 * install_update fails here after only checking the kind.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "update/installer_system.h"

namespace skelvane::update {

std::error_code write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // The file is created executable (0755) or truncated if it exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code ec;
  for (size_t done = 0; done < bytes.size() && !ec;) {
    // A short write moves done forward by the count written, and an EINTR failure is retried
    // without moving it.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) ec = {errno, std::system_category()};
    if (n > 0) done += size_t(n);
  }
  // A close error is reported only when no write error came first.
  if (::close(fd) != 0 && !ec) ec = {errno, std::system_category()};
  return ec;
}

Result<void> start_installer(std::span<const uint8_t>, InstallerKind, const InstallSettings&, const InstallHooks&) {
  return Error{"installing an update is supported only in the Windows build; the verified installer was not started"};
}

}  // namespace skelvane::update
