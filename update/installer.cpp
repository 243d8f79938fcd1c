/*
 * Turns verified installer bytes into a started installer. installer_kind picks NSIS, MSI or ZIP
 * from the leading bytes. place_installer writes the file into a folder from
 * create_updater_temp_folder, or extracts a ZIP there and picks its .exe or .msi. msi_command or
 * nsis_command then builds the command line. relaunch_arguments carries the client's launch
 * arguments through that command line, keeping only those whose quoting survives the installer's
 * parsing. install_update checks the kind, then hands over to the platform's start_installer while
 * an InstallerStarts::Hold counts the start as in progress for wait_until_none.
 */
#include "update/installer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/common/ascii.h"
#include "platform/common/system_error.h"
#include "platform/common/utf.h"
#include "platform/url/url.h"
#include "platform/zip/zip.h"
#include "shell/links/command_line.h"
#include "update/installer_system.h"

namespace skelvane::update {
namespace fs = std::filesystem;
namespace {

bool starts_with_bytes(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) {
  // A span shorter than the prefix never matches, so empty input matches no prefix.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Parts go in unchanged, so each must already be quoted for the command line that reads the joined
// text.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

Error os_error(const std::error_code& ec) { return Error{os_error_text(ec)}; }

}  // namespace

// The first matching prefix decides, in the order tested here; data matching none gives nullopt,
// which install_update reports as an invalid format.
std::optional<InstallerKind> installer_kind(std::span<const uint8_t> b) {
  if (starts_with_bytes(b, {0x4D, 0x5A})) return InstallerKind::Nsis;
  if (starts_with_bytes(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
  // Any of these four prefixes counts as an archive.
  if (starts_with_bytes(b, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(b, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(b, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(b, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
    return InstallerKind::Zip;
  return std::nullopt;
}

std::string quote_for_msi_property(std::string_view argument) {
  // Invalid UTF-8 becomes U+FFFD here, before any quoting decision.
  std::string arg = utf8_lossy(argument);
  // Inside LAUNCHAPPARGS msiexec halves doubled quotes, so these four quotes reach the client as
  // "" and keep an empty argument as an argument instead of dropping it.
  if (arg.empty()) return "\"\"\"\"";
  // Text without space or quote needs no quoting; for example, abc is returned as abc.
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string escaped;
  for (char c : arg) {
    // Each quote is written as four, so it still stands as a doubled quote once msiexec has halved
    // them.
    if (c == '"')
      escaped += "\"\"\"\"";
    else
      escaped += c;
  }
  const size_t eq = escaped.find('=');
  // For a switch such as -path=a b, only the value is quoted, giving -path=""a b""; otherwise the
  // whole argument is, so a b gives ""a b"".
  if (escaped.starts_with("-") && eq != std::string::npos)
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

// A "/" also encloses: the stub reads a bare argument that holds one as a
// switch.
std::string quote_for_nsis_argument(std::string_view argument) { return shell::quote_windows_argument(argument, "/"); }

namespace {

bool holds_control(std::string_view s) {
  // Tab is the one control allowed; every other byte below 0x20, and 0x7F, rejects the argument.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; });
}

// The NSIS stub takes no escape at all: a double quote always ends a quoted
// argument; a quoted argument that begins with "/" is read as a switch ("/S",
// "/NCRC"); outside double quotes the installer's option reader also quotes
// with ' and `.
std::optional<std::string> nsis_relaunch_argument(const std::string& argument) {
  // Any quote, a leading slash or a control character drops the argument, since the stub has no
  // escape to carry them.
  if (argument.find('"') != std::string::npos || argument.starts_with('/') || holds_control(argument))
    return std::nullopt;
  std::string quoted = quote_for_nsis_argument(argument);
  // An unquoted result is read by the option reader, which treats ' and ` as quotes, so such text
  // would be split differently.
  if (!quoted.starts_with('"') && quoted.find_first_of("'`") != std::string::npos) return std::nullopt;
  return quoted;
}

// msiexec reads doubled quotes inside the property value, the restarted
// client's command-line split reads a backslash before a quote as an escape:
// a backslash before a quote in the property text means one thing to the one
// and another to the other.
std::optional<std::string> msi_relaunch_argument(const std::string& argument) {
  if (holds_control(argument)) return std::nullopt;
  std::string quoted = quote_for_msi_property(argument);
  // A backslash before a quote is read differently by msiexec and the client's splitter, so such
  // an argument is dropped.
  if (quoted.find("\\\"") != std::string::npos) return std::nullopt;
  return quoted;
}

}  // namespace

// Skips index 0, the program, and keeps the order of the rest; a dropped argument leaves no gap or
// placeholder.
std::vector<std::string> relaunch_arguments(const InstallSettings& s, InstallerKind kind) {
  std::vector<std::string> out;
  for (size_t i = 1; i < s.launch_arguments.size(); ++i) {
    std::string argument = s.launch_arguments[i];
    bool link = false;
    // A parsed link of a listed scheme is replaced by the parser's href; it still goes through the
    // kind's quoting below and can be dropped there.
    if (auto u = url::parse(argument)) {
      // The scheme comparison here is an exact string match against link_schemes.
      link = std::find(s.link_schemes.begin(), s.link_schemes.end(), u->scheme()) != s.link_schemes.end();
      if (link) argument = std::string(u->href());
    }
    if (!link) {
      // As the URL parser reads it: leading spaces and controls do not count.
      std::string text = ascii_lower(argument);
      size_t lead = 0;
      while (lead < text.size() && static_cast<unsigned char>(text[lead]) <= 0x20) ++lead;
      text.erase(0, lead);
      const bool claims_scheme =
          std::any_of(s.link_schemes.begin(), s.link_schemes.end(),
                      [&](const std::string& scheme) { return text.starts_with(ascii_lower(scheme) + ":"); });
      // Text that claims a listed scheme but did not parse to one is dropped rather than passed on
      // as plain text.
      if (claims_scheme) continue;  // a link of ours that did not parse
    }
    // Every kind other than Msi uses the NSIS rules.
    auto quoted = kind == InstallerKind::Msi ? msi_relaunch_argument(argument) : nsis_relaunch_argument(argument);
    if (quoted) out.push_back(std::move(*quoted));
  }
  return out;
}

std::string InstallerCommand::parameters() const { return join(arguments); }

InstallerCommand msi_command(const std::string& package_path, const InstallSettings& s,
                             const std::optional<std::string>& system_root) {
  InstallerCommand cmd;
  // With a system root of C:\Windows, the program becomes C:\Windows\System32\msiexec.exe; without
  // one, the bare name is left to the system's search.
  cmd.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  // The package path is wrapped in double quotes as given, with no escaping.
  cmd.arguments = {"/i", "\"" + package_path + "\""};
  switch (s.mode) {
    case InstallMode::BasicUi: cmd.arguments.push_back("/qb+"); break;
    case InstallMode::Quiet: cmd.arguments.push_back("/quiet"); break;
    case InstallMode::Passive: cmd.arguments.push_back("/passive"); break;
  }
  // The installer_args come after the mode and /promptrestart switches, so they follow those
  // switches on the command line.
  cmd.arguments.push_back("/promptrestart");
  cmd.arguments.insert(cmd.arguments.end(), s.installer_args.begin(), s.installer_args.end());
  if (s.restart) {
    cmd.arguments.push_back("AUTOLAUNCHAPP=True");
    // The relaunch arguments are already quoted by msi_relaunch_argument, and the whole list sits
    // inside one quoted property value.
    cmd.arguments.push_back("LAUNCHAPPARGS=\"" + join(relaunch_arguments(s, InstallerKind::Msi)) + "\"");
  }
  return cmd;
}

InstallerCommand nsis_command(const std::string& installer_path, const InstallSettings& s) {
  InstallerCommand cmd;
  cmd.program = installer_path;
  // BasicUi adds no mode switch.
  if (s.mode == InstallMode::Quiet) cmd.arguments.push_back("/S");
  if (s.mode == InstallMode::Passive) cmd.arguments.push_back("/P");
  cmd.arguments.push_back("/UPDATE");
  if (s.restart) {
    // /R is added only in Quiet and Passive modes; with BasicUi only /ARGS and the arguments
    // follow.
    if (s.mode != InstallMode::BasicUi) cmd.arguments.push_back("/R");
    cmd.arguments.push_back("/ARGS");
    // The relaunch arguments come right after /ARGS and before any installer_args.
    for (auto& argument : relaunch_arguments(s, InstallerKind::Nsis)) cmd.arguments.push_back(std::move(argument));
  }
  cmd.arguments.insert(cmd.arguments.end(), s.installer_args.begin(), s.installer_args.end());
  return cmd;
}

std::string updater_temp_folder_name(std::string_view package, std::string_view version, std::string_view random6) {
  return std::string(package) + "-" + std::string(version) + "-updater-" + std::string(random6);
}

std::string random_folder_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // The alphabet has 62 characters, and sizeof counts 63 with the terminator, so the upper bound
  // 61 never picks the terminator.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(rd)];
  return out;
}

Result<fs::path> create_updater_temp_folder(const fs::path& temp_root, std::string_view package,
                                            std::string_view version) {
  std::error_code ec;
  // A relative root is resolved against the current directory once, so every candidate path is
  // absolute.
  fs::path root = temp_root.is_absolute() ? temp_root : fs::absolute(temp_root, ec);
  if (ec) return os_error(ec);
  // Up to 256 random names are tried before giving up.
  for (int attempt = 0; attempt < 256; ++attempt) {
    fs::path candidate = root / utf8_path(updater_temp_folder_name(package, version, random_folder_suffix()));
    // create_directory returns false without an error when the name exists, which leads to another
    // draw; success means this call made the folder.
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) return os_error(ec);  // anything but "already there"
  }
  return Error{"too many temporary files exist"};
}

Result<PlacedInstaller> place_installer(std::span<const uint8_t> bytes, InstallerKind kind, const fs::path& folder,
                                        const InstallSettings& s) {
  // NSIS and MSI bytes are written unchanged under a name built from the package name and version,
  // for example app-1.0.0-installer.msi.
  if (kind != InstallerKind::Zip) {
    const char* ext = kind == InstallerKind::Nsis ? ".exe" : ".msi";
    fs::path path = folder / utf8_path(s.package_name + "-" + s.version + "-installer" + ext);
    if (auto ec = write_whole_file(path, bytes)) return os_error(ec);
    return PlacedInstaller{path, kind};
  }
  auto archive = zip::Archive::open(bytes);
  if (!archive) return archive.error();
  // The archive is extracted into the same folder, so a failure leaves its files for the caller's
  // clean-up of that folder.
  if (auto r = zip::extract_to(*archive, folder); !r) return r.error();
  std::error_code ec;
  // Only the folder's top level is searched, and the first regular file with a matching extension
  // wins; directory_iterator gives no set order between several.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    // The extension comparison is case-sensitive, so a file ending in .EXE is not taken.
    const std::string ext = utf8_of(entry.path().extension());
    // The chosen file's extension, not the archive, sets the returned kind, so a placed installer
    // is always Nsis or Msi.
    if (ext == ".exe") return PlacedInstaller{entry.path(), InstallerKind::Nsis};
    if (ext == ".msi") return PlacedInstaller{entry.path(), InstallerKind::Msi};
  }
  // An error from opening or walking the folder is reported ahead of the not-found message.
  if (ec) return os_error(ec);
  return Error{"binary for the current target not found in the archive"};
}

std::string shell_execute_error_text(intptr_t result) {
  switch (result) {
    case 0: return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11: {
      // These results reuse the system's message text for the same code number.
      return os_error(std::error_code(int(result), std::system_category())).message;
    }
    case 26: return "a sharing violation occurred";
    case 27:
    case 31: return "no application is associated with the installer";
    case 28:
    case 29:
    case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    // Any other code is reported with its number.
    default: return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

InstallerStarts::Hold::Hold(InstallerStarts* starts) : starts_(starts) {
  // A null counter makes the hold a no-op in both constructor and destructor.
  if (!starts_) return;
  std::lock_guard lock(starts_->mutex_);
  ++starts_->running_;
}

InstallerStarts::Hold::~Hold() {
  if (!starts_) return;
  {
    std::lock_guard lock(starts_->mutex_);
    --starts_->running_;
  }
  // The notification is sent after the lock is released, so a woken waiter can take the mutex at
  // once.
  starts_->changed_.notify_all();
}

bool InstallerStarts::wait_until_none(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // waiting_ is raised under the same lock, so waiting() reports this thread before it blocks.
  ++waiting_;
  changed_.notify_all();
  // The predicate is rechecked on each wake, so the result is true as soon as running_ is zero,
  // even at entry, and false only if the bound passes first.
  const bool none = changed_.wait_for(lock, bound, [this] { return running_ == 0; });
  --waiting_;
  return none;
}

int InstallerStarts::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

Result<void> install_update(std::span<const uint8_t> bytes, const InstallSettings& settings,
                            const InstallHooks& hooks) {
  auto kind = installer_kind(bytes);
  // Unknown data fails before the hold is taken, so it never counts as a start in progress.
  if (!kind) return Error{"invalid updater binary format"};
  // Held while the installer is written and started, also when that fails.
  InstallerStarts::Hold hold(hooks.starts);
  return start_installer(bytes, *kind, settings, hooks);
}

}  // namespace skelvane::update
