// UTF-8 and UTF-16 conversions; ill-formed input becomes U+FFFD, never an error.
#pragma once

#include <string>
#include <string_view>

namespace skelvane {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace skelvane
