/*
 * Checks the second-launch message. Encoding must give the expected bytes and decode back, and a
 * table pairs payloads of both forms with the directory and arguments they must decode to. Unknown
 * form numbers must give none.
 */
#include <gtest/gtest.h>

#include "shell/links/second_launch.h"

namespace skelvane::shell {
namespace {

using Args = std::vector<std::string>;

TEST(SecondLaunch, EncodesTheDocumentedBytes) {
  std::string p = encode_second_launch("C:\\w", {"a.exe", "x"});
  EXPECT_EQ(p, std::string("\x43\x3A\x5C\x77\x00\x61\x2E\x65\x78\x65\x00\x78", 12));
  // Decoding with form 1543 returns the same directory and arguments.
  auto back = decode_second_launch(kSecondLaunchForm, p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->working_directory, "C:\\w");
  EXPECT_EQ(back->arguments, (Args{"a.exe", "x"}));
}

TEST(SecondLaunch, DecodesBothForms) {
  struct Case {
    uint64_t form;
    std::string payload;
    std::string dir;
    Args args;
  };
  using namespace std::string_literals;
  // Rows cover empty arguments in the middle and at the end, a payload with no separator (a
  // directory alone), an ill-formed byte becoming U+FFFD, and the legacy form cut at its first
  // NUL.
  const std::vector<Case> cases = {
      {1543, encode_second_launch("C:\\w", {"a.exe"}), "C:\\w", {"a.exe"}},
      {1543, encode_second_launch("d", {"p", "", "x"}), "d", {"p", "", "x"}},
      {1543, encode_second_launch("d", {"p", ""}), "d", {"p", ""}},
      {1543, "just a directory", "just a directory", {}},
      {1543, "", "", {}},
      {1543, "d\0p\xFF"s, "d", {"p\xEF\xBF\xBD"}},
      {1542, "C:\\w|a.exe|x\0ignored|more"s, "C:\\w", {"a.exe", "x"}},
      {1542, "C:\\w|a|b|c", "C:\\w", {"a", "b", "c"}},
      {1542, "C:\\w|", "C:\\w", {""}},
      {1542, "no separator", "no separator", {}},
  };
  for (const auto& c : cases) {
    auto r = decode_second_launch(c.form, c.payload);
    ASSERT_TRUE(r) << c.payload;
    EXPECT_EQ(r->working_directory, c.dir) << c.payload;
    EXPECT_EQ(r->arguments, c.args) << c.payload;
  }
  // Only 1542 and 1543 decode; a neighbouring number such as 1544 gives none.
  EXPECT_FALSE(decode_second_launch(0, "C:\\w"));
  EXPECT_FALSE(decode_second_launch(1544, "C:\\w"));
}

}  // namespace
}  // namespace skelvane::shell
