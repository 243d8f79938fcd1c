#include <gtest/gtest.h>

#include "platform/common/utf.h"

namespace skelvane {
namespace {

TEST(Utf, IllFormedUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"\xFF", r},
      {"a\xC3", "a" + r},                   // truncated at the end
      {"\xE2\x82", r},                      // one maximal subpart, one replacement
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf, Utf16RoundTripAndUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"C:\\w"), "C:\\w");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xAE"
                          "a"),
            u"\U0001F3AE"
            u"a");
  EXPECT_EQ(utf8_to_utf16("\xFF"), u"\uFFFD");
}

TEST(Utf, ValidityAtTheEdgesOfEachForm) {
  struct Case {
    std::string in;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {std::string("x\0y", 3), true},
      {"caf\xC3\xA9", true},
      {"\xED\x9F\xBF", true},       // last before the surrogates
      {"\xEE\x80\x80", true},       // first after them
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // continuation without a lead
      {"a\xC3", false},             // truncated at the end
      {"\xE2\x82x", false},         // truncated in the middle
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong two-byte form
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // encoded surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(Utf, PathsTakeAndGiveUtf8OnEveryPlatform) {
  // A plain std::string would go through the Windows code page.
  const std::string text = "caf\xC3\xA9-\xF0\x9F\x8E\xAE";
  EXPECT_EQ(utf8_path(text).u16string(), u"caf\u00E9-\U0001F3AE");
  EXPECT_EQ(utf8_of(utf8_path(text)), text);
  EXPECT_EQ(utf8_of(std::filesystem::path(u"\u00E9")), "\xC3\xA9");
}

}  // namespace
}  // namespace skelvane
