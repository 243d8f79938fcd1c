// The HTTP text rules both HTTP clients, the updater and the "ipc" transport
// share.
#include "platform/http/http_text.h"

#include <gtest/gtest.h>

#include <string>

namespace skelvane::http {
namespace {

TEST(HttpText, TokensAndHeaderValues) {
  using namespace std::string_view_literals;
  for (auto ok : {"a"sv, "Content-Type"sv, "x!#$%&'*+-.^_`|~9"sv}) EXPECT_TRUE(is_token(ok)) << ok;
  for (auto bad : {""sv, "a b"sv, "a:b"sv, "a\""sv, "(x)"sv, "\xC3\xA9"sv, "a\0"sv}) EXPECT_FALSE(is_token(bad)) << bad;
  for (auto ok : {""sv, "text/plain; q=\"1\""sv, "a\tb"sv, "\xC3\xA9"sv}) EXPECT_TRUE(is_header_value(ok)) << ok;
  for (auto bad : {"a\rb"sv, "a\nb"sv, "\x7f"sv, "\0"sv}) EXPECT_FALSE(is_header_value(bad)) << bad;
}

// Both clients read a header line by this one rule, so one response gives the
// same headers on either build.
TEST(HttpText, HeaderLinesLoseWhiteSpaceAtBothEndsOfTheValue) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string_view, std::string_view>> split;
  } cases[] = {
      {"Content-Length: 12\r\n", {{"Content-Length", "12"}}},
      {"Content-Length: 12 \t\r\n", {{"Content-Length", "12"}}},
      {"Content-Length:\t 12", {{"Content-Length", "12"}}},
      {"X-Empty:\r\n", {{"X-Empty", ""}}},
      {"Location: /a: b ", {{"Location", "/a: b"}}},
      {": no name\r\n", std::nullopt},
      {"no colon\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto line = split_header_line(c.line);
    ASSERT_EQ(line.has_value(), c.split.has_value()) << c.line;
    if (!line) continue;
    EXPECT_EQ(line->name, c.split->first) << c.line;
    EXPECT_EQ(line->value, c.split->second) << c.line;
  }
}

TEST(HttpText, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(405), "Method Not Allowed");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(-1), "");
}

}  // namespace
}  // namespace skelvane::http
