#include "update/download_buffer.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace skelvane::update;

// Whatever the announced room (none, too little, exact, far too much), the
// consumer sees every byte once and in order, and the bytes come back whole.
TEST(DownloadBuffer, ConsumerSeesEveryByteInOrder) {
  std::vector<uint8_t> data(5'000'000);
  std::iota(data.begin(), data.end(), uint8_t(0));
  for (size_t room : {size_t(0), size_t(1000), data.size(), size_t(64) << 20}) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> seen;
    DownloadBuffer buffer([&](std::span<const uint8_t> bytes) { seen.insert(seen.end(), bytes.begin(), bytes.end()); },
                          size_t(64) << 20);
    if (room) buffer.reserve(room);
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 70000 + 1)
      buffer.append(std::span(data).subspan(at, std::min(step, data.size() - at)));
    const auto bytes = buffer.finish();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin(), data.end()));
    EXPECT_TRUE(seen == data);
  }
}

// A download that ends early leaves nothing running behind it.
TEST(DownloadBuffer, StopsWithoutFinish) {
  std::vector<uint8_t> data(3'000'000, 7);
  size_t seen = 0;
  {
    DownloadBuffer buffer([&](std::span<const uint8_t> bytes) { seen += bytes.size(); }, data.size());
    buffer.reserve(data.size());
    buffer.append(data);
  }
  EXPECT_LE(seen, data.size());
}
