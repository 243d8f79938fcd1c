/*
 * Tests the ASCII helpers against independent definitions, and checks that bytes outside ASCII are
 * never case-mapped or classed as letters.
 */
#include <gtest/gtest.h>

#include "platform/common/ascii.h"

namespace skelvane {
namespace {

TEST(Ascii, CaseMapsAsciiLettersOnly) {
  // Bytes at or above 0x80 pass through both case maps unchanged.
  EXPECT_EQ(ascii_lower("AZaz09@[`{\xC0\xDE\xC3\xA9"), "azaz09@[`{\xC0\xDE\xC3\xA9");
  EXPECT_EQ(ascii_upper("azAZ@[`{\xE0\xFE"), "AZAZ@[`{\xE0\xFE");
  EXPECT_TRUE(ascii_iequal("File:", "fILE:"));
  EXPECT_FALSE(ascii_iequal("\xC0", "\xE0"));
  EXPECT_FALSE(ascii_iequal("ab", "abc"));
}

TEST(Ascii, ClassesAndHexValues) {
  // All 256 byte values are compared with classes written out from plain ranges.
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(is_ascii_digit(b), digit) << c;
    EXPECT_EQ(is_ascii_alpha(b), alpha) << c;
    EXPECT_EQ(is_ascii_alnum(b), digit || alpha) << c;
    EXPECT_EQ(is_ascii_hex(b), hex) << c;
    EXPECT_EQ(hex_value(b), !hex ? -1 : digit ? c - '0' : (c | 0x20) - 'a' + 10) << c;
  }
  // 0x7F is still below 0x80, so it counts as ASCII.
  EXPECT_TRUE(is_ascii("plain text\x7F"));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
}

}  // namespace
}  // namespace skelvane
