// An icon whose alpha bytes are all 0 takes its alpha from the mask. The
// expectation is read from the .ico file itself, not through the system.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/win32/host/icon.h"
#include "testing/support/testsupport.h"

namespace skelvane::shell::win32 {
namespace {

uint32_t le32(const std::string& d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 | static_cast<uint8_t>(d[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

TEST(ExecutableIcon, AlphaFromTheMaskWhenEveryAlphaByteIsZero) {
  const std::string ico =
      skelvane::testing::read_file(skelvane::testing::source_path("shell/win32/tests/no_alpha.ico"));
  ASSERT_GT(ico.size(), 22u);
  const size_t image = le32(ico, 18);
  const int w = 256, h = 256;
  const size_t colour = image + 40;
  const size_t mask = colour + static_cast<size_t>(w) * h * 4;
  const size_t mask_stride = ((w + 31) / 32) * 4;
  ASSERT_LE(mask + mask_stride * h, ico.size());

  auto loaded = load_executable_icon(w, h);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  ASSERT_EQ(loaded->rgba.size(), 262144u);
  int opaque = 0, transparent = 0;
  for (int y = 0; y < h; ++y) {
    // Both bitmaps of the file are stored bottom row first.
    const size_t file_row = static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const size_t px = colour + (file_row * w + x) * 4;
      const bool mask_set = (static_cast<uint8_t>(ico[mask + file_row * mask_stride + x / 8]) >> (7 - x % 8)) & 1;
      const uint8_t* got = &loaded->rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t expected_alpha = mask_set ? 0 : 255;
      ASSERT_EQ(got[3], expected_alpha) << x << "," << y;
      if (!mask_set) {
        // Colour bytes come over as red, green, blue (the file holds blue first).
        ASSERT_EQ(got[0], static_cast<uint8_t>(ico[px + 2])) << x << "," << y;
        ASSERT_EQ(got[1], static_cast<uint8_t>(ico[px + 1])) << x << "," << y;
        ASSERT_EQ(got[2], static_cast<uint8_t>(ico[px])) << x << "," << y;
      }
      (mask_set ? transparent : opaque)++;
    }
  }
  // The fixture has both kinds of pixel, so both branches are seen.
  EXPECT_GT(opaque, 0);
  EXPECT_GT(transparent, 0);
}

}  // namespace
}  // namespace skelvane::shell::win32
