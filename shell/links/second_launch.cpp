/*
 * Converts a launch to and from its message: form 1543 separates fields with NUL bytes, while the
 * legacy form uses "|" and stops at the first NUL.
 */
#include "shell/links/second_launch.h"

#include "platform/common/utf.h"

namespace skelvane::shell {

std::string encode_second_launch(std::string_view working_directory, const std::vector<std::string>& arguments) {
  std::string out(working_directory);
  for (const auto& a : arguments) {
    // A NUL comes before each argument, so an empty last argument still leaves a trailing NUL.
    out += '\0';
    out += a;
  }
  return out;
}

std::optional<SecondLaunch> decode_second_launch(uint64_t form, std::string_view payload) {
  char separator;
  if (form == kSecondLaunchForm) {
    separator = '\0';
  } else if (form == kLegacySecondLaunchForm) {
    separator = '|';
    payload = payload.substr(0, payload.find('\0'));
  } else {
    return std::nullopt;
  }
  std::string text = utf8_lossy(payload);
  SecondLaunch launch;
  size_t cut = text.find(separator);
  launch.working_directory = text.substr(0, cut);
  while (cut != std::string::npos) {
    size_t next = text.find(separator, cut + 1);
    // With next at npos the piece runs to the end, so "C:\w|" gives one empty argument.
    launch.arguments.push_back(text.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1));
    cut = next;
  }
  return launch;
}

}  // namespace skelvane::shell
