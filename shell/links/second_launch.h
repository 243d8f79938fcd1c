// The message a second launch sends to the running instance: its working
// directory and whole argument list, the program first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skelvane::shell {

inline constexpr uint64_t kSecondLaunchForm = 1543;        // what the client sends
inline constexpr uint64_t kLegacySecondLaunchForm = 1542;  // also accepted
inline constexpr uint32_t kSecondLaunchTimeoutMs = 10000;

struct SecondLaunch {
  std::string working_directory;
  std::vector<std::string> arguments;  // program first
};

// Form 1543: the directory, then per argument one 0x00 byte and the argument.
// Texts are UTF-8.
std::string encode_second_launch(std::string_view working_directory, const std::vector<std::string>& arguments);

// Decodes either form; none for any other form number. Untrusted input:
// ill-formed UTF-8 becomes U+FFFD and nothing in it is interpreted further.
std::optional<SecondLaunch> decode_second_launch(uint64_t form, std::string_view payload);

}  // namespace skelvane::shell
