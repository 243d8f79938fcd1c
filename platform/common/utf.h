// UTF-8 and UTF-16 conversions; ill-formed input becomes U+FFFD, never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skelvane {

// The code point at pos, advancing past it; none for an ill-formed sequence,
// advancing past its maximal subpart (so each one is one U+FFFD, as browsers
// count them). pos must be before the end.
std::optional<char32_t> decode_utf8(std::string_view bytes, size_t& pos);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of a code point (a scalar value).
void append_utf8(std::string& out, char32_t cp);
// Appends the bytes with every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
// Code points, ill-formed sequences as U+FFFD.
std::u32string utf8_to_utf32_lossy(std::string_view bytes);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// A path from UTF-8 text, and a path's UTF-8 text, on every platform (a
// plain std::string converts through the Windows code page).
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace skelvane
