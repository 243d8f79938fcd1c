// The PNG and ICO decoder against the pixels ImageMagick reads from the same
// files (data/images, made by make_images.sh), and against damaged input.
#include "platform/image/image_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "testing/support/testsupport.h"

namespace skelvane {
namespace {

// Reads a fixture from the test data directory and returns its bytes.
std::vector<uint8_t> fixture(const std::string& name) {
  std::string bytes = testing::read_file(testing::source_path("platform/image/tests/data/images/" + name));
  return {bytes.begin(), bytes.end()};
}

// Inflates a gzip file that holds a decoder's expected RGBA bytes; the output is trimmed to the
// bytes zlib actually wrote.
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& in) {
  z_stream z{};
  // Adding 16 to MAX_WBITS tells zlib to expect a gzip wrapper rather than a zlib one.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  // 1 MiB is room enough for the largest reference, 256 x 256 x 4 = 262144 bytes; a larger one
  // would leave inflate short of Z_STREAM_END and fail the expectation below.
  std::vector<uint8_t> out(1 << 20);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Seeding with crc32(0, nullptr, 0) gives zlib's initial CRC-32 value, the same CRC that PNG
// chunks carry.
uint32_t crc_of(const uint8_t* p, size_t n) { return uint32_t(crc32(crc32(0, nullptr, 0), p, uInt(n))); }

// Big-endian, as PNG stores chunk lengths, CRCs and header fields.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// 16-bit samples become the nearest 8-bit value; ImageMagick truncates colour
// and rounds alpha up, so there the two may differ by one.
// Rewrites every chunk's CRC, so that a changed byte reaches the decoder
// proper instead of the CRC check.
void fix_crcs(std::vector<uint8_t>& d) {
  // Files shorter than the 8-byte signature, and any whose second byte is not 'P' (such as ICO
  // files), are left untouched.
  if (d.size() < 8 || d[1] != 'P') return;
  size_t at = 8;
  // A chunk takes 12 + length bytes: 4 for the length, 4 for the type, the data, then 4 for the
  // CRC. Writing the test as a subtraction keeps it from overflowing near the end of the file.
  while (d.size() - at >= 12) {
    const size_t length = size_t(d[at]) << 24 | size_t(d[at + 1]) << 16 | size_t(d[at + 2]) << 8 | d[at + 3];
    // A length that runs past the end, for example one made by a flipped length byte, stops the
    // rewrite and leaves the rest of the file as it is.
    if (d.size() - at - 12 < length) return;
    // The CRC covers the type and the data (length + 4 bytes from at + 4) and sits right after
    // them.
    put_be32(&d[at + 8 + length], crc_of(&d[at + 4], length + 4));
    at += 12 + length;
  }
}

TEST(ImageCodec, DecodesLikeImageMagick) {
  struct Case {
    std::string file;
    uint32_t width, height;
    // The largest difference allowed per byte. It is 1 for 16-bit sources and for three.ico, whose
    // largest entry is PNG.
    int tolerance = 0;
  };
  const std::vector<Case> cases = {
      {"gray1.png", 37, 23},
      {"gray2.png", 37, 23},
      {"gray4.png", 37, 23},
      {"gray8.png", 37, 23},
      {"gray16.png", 37, 23, 1},
      {"gray8-key.png", 37, 23},
      {"graya8.png", 37, 23},
      {"graya16.png", 37, 23, 1},
      {"rgb8.png", 37, 23},
      {"rgb16.png", 37, 23, 1},
      {"rgb8-key.png", 37, 23},
      {"rgba8.png", 37, 23},
      {"rgba16.png", 37, 23, 1},
      {"palette2.png", 37, 23},
      {"palette4.png", 37, 23},
      {"palette16.png", 37, 23},
      {"palette200.png", 37, 23},
      {"palette-alpha.png", 37, 23},
      {"rgba8-interlaced.png", 37, 23},
      {"rgb16-interlaced.png", 37, 23, 1},
      {"gray2-interlaced.png", 37, 23},
      {"palette16-interlaced.png", 37, 23},
      // The largest entry: the 256 x 256 PNG one, then a 48 x 48 32-bit bitmap.
      {"three.ico", 256, 256, 1},
      {"bitmaps.ico", 48, 48},
      // Bitmap entries with palettes and 24-bit pixels, transparency from the mask.
      {"bmp1.ico", 37, 23},
      {"bmp4.ico", 37, 23},
      {"bmp8.ico", 37, 23},
      {"bmp24.ico", 37, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = decode_image(fixture(c.file));
    ASSERT_TRUE(image.ok()) << image.message();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    const auto want = gunzip(fixture(c.file + ".rgba.gz"));
    ASSERT_EQ(image->rgba.size(), want.size());
    // Finds the first byte that is off by more than the tolerance. Dividing its index by 4 gives
    // the pixel, so byte 10 is reported as pixel 2.
    size_t first_difference = 0;
    while (first_difference < want.size() &&
           std::abs(int(image->rgba[first_difference]) - int(want[first_difference])) <= c.tolerance)
      ++first_difference;
    EXPECT_EQ(first_difference, want.size()) << "pixel " << first_difference / 4 << " differs";
  }
}

// An entry of the asked size, as the system picks it from an icon resource;
// the pixels of the entries that ImageMagick read out above.
TEST(ImageCodec, PicksTheIconEntryOfTheAskedSize) {
  struct Case {
    std::string file;
    uint32_t side;
    std::string pixels_of;  // "" when only the size is checked
    int tolerance = 0;
  };
  const std::vector<Case> cases = {
      {"three.ico", 256, "three.ico", 1},
      {"bitmaps.ico", 48, "bitmaps.ico"},
      {"bitmaps.ico", 16, ""},
      {"three.ico", 16, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.side));
    // Icon entries here are square, so the same side is asked for both width and height.
    auto image = decode_ico_entry(fixture(c.file), c.side, c.side);
    ASSERT_TRUE(image.ok()) << image.message();
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
    // Entries without a reference file of their own are checked only for their size.
    if (c.pixels_of.empty()) continue;
    const auto want = gunzip(fixture(c.pixels_of + ".rgba.gz"));
    ASSERT_EQ(image->rgba.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), image->rgba.begin(),
                           [&](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) <= c.tolerance; }));
  }
  EXPECT_EQ(decode_ico_entry(fixture("three.ico"), 32, 32).message(), "the icon file holds no image of that size");
  EXPECT_EQ(decode_ico_entry(fixture("rgba8.png"), 37, 23).message(), "not an icon file");
  // A directory that names another size than the entry's own bitmap.
  auto lying = fixture("bitmaps.ico");
  // In the ICO layout, byte 6 is the first directory entry's width (after the 6-byte header). Here
  // it becomes 47, while that entry's bitmap still says 48.
  lying[6] = 47;
  EXPECT_EQ(decode_ico_entry(lying, 47, 48).message(), "the icon entry's image is not the size its directory gives");
}

TEST(ImageCodec, RefusesDamagedPng) {
  const auto good = fixture("rgba8.png");
  ASSERT_TRUE(decode_png(good).ok());
  struct Case {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string error;
  };
  // IHDR's fields start at byte 16; its CRC at 29.
  auto set_header = [](std::vector<uint8_t>& d, size_t at, uint8_t v) {
    d[at] = v;
    // The IHDR type begins at byte 12, after the signature and the length. The CRC covers the 4
    // type bytes plus 13 data bytes, 17 in all, so it lands at 12 + 17 = 29.
    put_be32(&d[29], crc_of(&d[12], 17));
  };
  // Header offsets: width at 16, height at 20, bit depth at 24, colour type at 25, interlace
  // method at 28. The "header CRC" case flips a byte without fixing the CRC. The "no IEND" case
  // drops the final 12 bytes, which form the empty IEND chunk.
  const std::vector<Case> cases = {
      {"signature", [](auto& d) { d[1] = 'Q'; }, "not a PNG file"},
      {"header CRC", [](auto& d) { d[20] ^= 1; }, "the PNG chunk IHDR is damaged (CRC mismatch)"},
      {"cut in the header", [](auto& d) { d.resize(20); }, "the PNG file is cut short"},
      {"no IEND", [](auto& d) { d.resize(d.size() - 12); }, "the PNG file is cut short"},
      {"bit depth", [&](auto& d) { set_header(d, 24, 5); }, "the PNG colour type 6 with bit depth 5 is invalid"},
      {"colour type", [&](auto& d) { set_header(d, 25, 7); }, "the PNG colour type 7 with bit depth 8 is invalid"},
      {"interlace method", [&](auto& d) { set_header(d, 28, 2); }, "the PNG header names an unknown method"},
      {"zero width",
       [&](auto& d) {
         put_be32(&d[16], 0);
         put_be32(&d[29], crc_of(&d[12], 17));
       },
       "the image is empty (0 x 23)"},
      {"huge",
       [&](auto& d) {
         // 100000 x 100000 is 10^10 pixels, past both the default 2^24 pixel limit and the 16384
         // side limit.
         put_be32(&d[16], 100000);
         put_be32(&d[20], 100000);
         put_be32(&d[29], crc_of(&d[12], 17));
       },
       "the image is too large (100000 x 100000; at most 16777216 pixels and 16384 on a side)"},
      {"taller than the data",
       [&](auto& d) {
         // The data holds 23 rows, so a header that says 24 runs out of data, and one that says 22
         // leaves data over.
         put_be32(&d[20], 24);
         put_be32(&d[29], crc_of(&d[12], 17));
       },
       "the PNG image data is incomplete"},
      {"shorter than the data",
       [&](auto& d) {
         put_be32(&d[20], 22);
         put_be32(&d[29], crc_of(&d[12], 17));
       },
       "the PNG image data is longer than the image"},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of the good file.
    auto d = good;
    c.change(d);
    auto r = decode_png(d);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.message(), c.error) << c.what;
  }
}

// Every prefix and many single-byte changes of real files give an image or a
// clear error: never a crash, never a hang.
TEST(ImageCodec, SurvivesCutAndFlippedInput) {
  for (const std::string name : {"palette16-interlaced.png", "rgb16.png", "bmp4.ico", "three.ico"}) {
    const auto good = fixture(name);
    // Every byte of the headers, then some 150 places spread over the rest.
    const size_t step = std::max<size_t>(1, good.size() / 150);
    // Every offset below 64 is tried, then every step-th one. Because n stays below the file size,
    // each prefix is a true cut, and d[n] below is always in range.
    for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : step) {
      auto r = decode_image(std::span(good.data(), n));
      // A cut file may fail or still yield pixels, but it must never succeed with an empty pixel
      // buffer.
      EXPECT_FALSE(r.ok() && r->rgba.empty()) << name << " cut at " << n;
      auto d = good;
      d[n] ^= uint8_t(0x5a + n);
      // Only PNG files get new CRCs, so the flipped byte is judged by the decoder itself; ICO
      // files are passed on as they are.
      fix_crcs(d);
      r = decode_image(d);
      if (r.ok()) {
        // Any image that decodes from a changed file must still have exactly 4 bytes for each
        // pixel.
        EXPECT_EQ(r->rgba.size(), size_t(r->width) * r->height * 4) << name << " byte " << n;
      }
    }
  }
}

TEST(ImageCodec, RefusesDamagedIcons) {
  const auto good = fixture("bmp8.ico");
  struct Case {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string error;
  };
  // bmp8.ico has one entry, so its bitmap header starts at 6 + 16 = 22. The ICO fields are
  // little-endian: byte 4 is the entry count, and 18 is the entry's offset. The bytes 00 ff 00 00
  // there read as 65280. In the bitmap header, 22 + 8 is the height, which counts both the colour
  // rows and the mask rows, so an odd value is refused. 22 + 14 is the bit count and 22 + 16 the
  // compression.
  const std::vector<Case> cases = {
      {"no entries", [](auto& d) { d[4] = 0; }, "the icon file holds no image"},
      {"entry table cut", [](auto& d) { d.resize(10); }, "the icon file is cut short"},
      {"entry beyond the file", [](auto& d) { put_be32(&d[18], 0x00ff0000); }, "an icon entry lies outside the file"},
      {"bit count", [](auto& d) { d[22 + 14] = 16; }, "icon bitmaps of 16 bits per pixel are not supported"},
      {"compression", [](auto& d) { d[22 + 16] = 1; }, "compressed icon bitmaps are not supported"},
      {"odd height", [](auto& d) { d[22 + 8] = 47; }, "the icon bitmap size is invalid"},
      {"pixels cut", [](auto& d) { d.resize(22 + 40 + 200 * 4 + 100); }, "an icon entry lies outside the file"},
  };
  for (const auto& c : cases) {
    auto d = good;
    c.change(d);
    auto r = decode_ico(d);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.message(), c.error) << c.what;
  }
  // A GIF signature matches neither the PNG nor the ICO first bytes.
  EXPECT_EQ(decode_image(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}).message(),
            "the image is neither PNG nor ICO");
}

TEST(ImageCodec, LimitsAreTheCallersToSet) {
  ImageLimits small;
  // 100 pixels is well below 37 x 23 = 851, so both the PNG file and the bitmap icon entry are
  // refused before any pixel is decoded.
  small.max_pixels = 100;
  EXPECT_EQ(decode_image(fixture("rgba8.png"), small).message(),
            "the image is too large (37 x 23; at most 100 pixels and 16384 on a side)");
  EXPECT_EQ(decode_image(fixture("bmp24.ico"), small).message(),
            "the image is too large (37 x 23; at most 100 pixels and 16384 on a side)");
}

}  // namespace
}  // namespace skelvane
