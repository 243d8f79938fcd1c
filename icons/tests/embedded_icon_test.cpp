#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "embedded/skelvane_icon_data.h"
#include "testing/support/testsupport.h"

namespace {

uint16_t u16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}

// The Linux executable carries the same icon file as the Windows icon group:
// six sizes, 32 bits per pixel.
TEST(EmbeddedIcon, IsTheBundleIconWithSixSizes) {
  std::string_view ico = skelvane::embedded::icon_ico;
  EXPECT_EQ(ico, skelvane::testing::read_file(skelvane::testing::source_path("icons/icon.ico")));
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(u16(ico, 0), 0);
  EXPECT_EQ(u16(ico, 2), 1);  // icon, not cursor
  ASSERT_EQ(u16(ico, 4), 6);
  std::set<int> sizes;
  for (size_t i = 0; i < 6; ++i) {
    size_t entry = 6 + 16 * i;
    int width = static_cast<uint8_t>(ico[entry]);
    sizes.insert(width == 0 ? 256 : width);
    EXPECT_EQ(u16(ico, entry + 6), 32) << "entry " << i;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
