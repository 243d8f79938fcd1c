#include "shell/core/page_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace skelvane::shell {
namespace {

// A body handed out in pieces of at most `piece` bytes, as streams do; it
// counts what was taken from it.
struct PieceStream {
  size_t length;
  size_t piece;
  size_t taken = 0;
  BodyReader reader() {
    return [this](uint8_t* into, size_t size) {
      const size_t n = std::min({size, piece, length - taken});
      for (size_t i = 0; i < n; ++i) into[i] = uint8_t((taken + i) % 251);
      taken += n;
      return n;
    };
  }
};

TEST(PageRequestsTest, BodyIsReadToOneBytePastTheBound) {
  struct Case {
    const char* name;
    size_t length, piece, bound, expected;
  };
  const Case cases[] = {
      {"shorter than the bound", 1000, 7, 4096, 1000},
      {"exactly the bound", 4096, 4096, 4096, 4096},
      {"one past the bound", 4097, 1, 4096, 4097},
      {"far past the bound, in large pieces", 1 << 20, 1 << 20, 100000, 100001},
      {"empty", 0, 10, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceStream stream{c.length, c.piece};
    const auto body = read_bounded_body(stream.reader(), c.bound);
    ASSERT_EQ(body.size(), c.expected);
    // No more is taken from the stream than is kept.
    EXPECT_EQ(stream.taken, c.expected);
    for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(body[i], uint8_t(i % 251)) << i;
  }
}

// A reader that claims more than it was asked for is held to the ask.
TEST(PageRequestsTest, ReaderCannotOverrunTheBuffer) {
  size_t calls = 0;
  const auto body = read_bounded_body(
      [&calls](uint8_t* into, size_t size) {
        std::fill(into, into + size, uint8_t(7));
        return ++calls < 4 ? size * 2 : 0;
      },
      10);
  EXPECT_EQ(body.size(), 11u);
}

TEST(PageRequestsTest, ParkingDropsTheOldestPastEitherBound) {
  using Parked = ParkedRequests<std::unique_ptr<std::string>>;
  auto request = [](const char* name) { return std::make_unique<std::string>(name); };
  auto names = [](const std::vector<std::unique_ptr<std::string>>& dropped) {
    std::string out;
    for (const auto& r : dropped) out += *r + ";";
    return out;
  };
  Parked parked(3, 100);
  EXPECT_EQ(names(parked.park(request("a"), 10)), "");
  EXPECT_EQ(names(parked.park(request("b"), 20)), "");
  EXPECT_EQ(names(parked.park(request("c"), 30)), "");
  // A fourth request: the oldest goes.
  EXPECT_EQ(names(parked.park(request("d"), 10)), "a;");
  EXPECT_EQ(parked.size(), 3u);
  EXPECT_EQ(parked.bytes(), 60u);
  // Past the byte bound: as many of the oldest as it takes.
  EXPECT_EQ(names(parked.park(request("e"), 80)), "b;c;");
  EXPECT_EQ(parked.bytes(), 90u);
  // A body larger than the bound alone drops every request, itself last.
  EXPECT_EQ(names(parked.park(request("f"), 101)), "d;e;f;");
  EXPECT_EQ(parked.size(), 0u);
  EXPECT_EQ(parked.bytes(), 0u);
  EXPECT_EQ(names(parked.park(request("g"), 1)), "");
  parked.clear();
  EXPECT_EQ(parked.size(), 0u);
  EXPECT_EQ(parked.bytes(), 0u);
}

TEST(PageRequestsTest, ParkingKeepsTheClientsBoundsByDefault) {
  ParkedRequests<int> parked;
  for (int i = 0; i < int(limits::parked_page_requests); ++i) ASSERT_TRUE(parked.park(i, 1).empty());
  const auto dropped = parked.park(99, 1);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], 0);
  ParkedRequests<int> by_bytes;
  ASSERT_TRUE(by_bytes.park(1, limits::parked_page_request_bytes).empty());
  EXPECT_EQ(by_bytes.park(2, 1), std::vector<int>{1});
}

}  // namespace
}  // namespace skelvane::shell
