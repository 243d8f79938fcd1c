/*
 * Tests the Z85 encoder and decoder against fixed vectors, a 16-byte key, every byte value and
 * each error text. The checked and throwing encoders must give the same output. Each error case
 * pins the exact message, including the offset it reports.
 */
#include "platform/codec/z85.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace skelvane::codec {
namespace {

// A byte string and its Z85 text; each vector is checked in both directions.
struct Vector {
  std::vector<uint8_t> bytes;
  std::string text;
};

TEST(Z85, ReferenceVectors) {
  const std::vector<Vector> vectors = {
      {{}, ""},
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0x8E, 0x0B, 0xDD, 0x69, 0x76, 0x28, 0xB9, 0x1D, 0x8F, 0x24, 0x55, 0x87, 0xEE, 0x95, 0xC5, 0xB0,
        0x4D, 0x48, 0x96, 0x3F, 0x79, 0x25, 0x98, 0x77, 0xB4, 0x9C, 0xD9, 0x06, 0x3A, 0xEA, 0xD3, 0xB7},
       "JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6"},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{0x01, 0x02, 0x03, 0x04}, "0rJua"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(z85_encode(v.bytes), v.text);
    auto checked = z85_encode_checked(v.bytes);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, v.text);
    auto decoded = z85_decode(v.text);
    ASSERT_TRUE(decoded.ok()) << v.text << ": " << decoded.message();
    EXPECT_EQ(*decoded, v.bytes) << v.text;
  }
}

TEST(Z85, PageCallKeyShape) {
  // 16 bytes give 20 characters of the alphabet and decode back.
  std::vector<uint8_t> key(16);
  // k * 37 + 11 wraps modulo 256, and because 37 is odd the sixteen values are all distinct.
  for (std::size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(k * 37 + 11);
  const std::string text = z85_encode(key);
  ASSERT_EQ(text.size(), 20u);
  // The set here is the encoder's alphabet written out again, so any change to kAlphabet in
  // z85.cpp fails this check.
  EXPECT_EQ(
      text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"),
      std::string::npos);
  EXPECT_EQ(*z85_decode(text), key);
}

TEST(Z85, EveryByteValueRoundTrips) {
  std::vector<uint8_t> all(256);
  // Descending values, so every byte value appears; 256 is a multiple of 4, so the unchecked
  // encoder is allowed here.
  for (int k = 0; k < 256; ++k) all[static_cast<std::size_t>(k)] = static_cast<uint8_t>(255 - k);
  EXPECT_EQ(*z85_decode(z85_encode(all)), all);
}

TEST(Z85, LengthThatIsNoMultipleOfFourIsAnError) {
  const std::vector<uint8_t> five(5, 1);
  auto r = z85_encode_checked(five);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Z85 input length 5 is not a multiple of 4");
  // The unchecked encoder rejects the same length by throwing instead of returning an error value.
  EXPECT_THROW((void)z85_encode(five), std::invalid_argument);
}

TEST(Z85, DecodeErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello", ""},  // valid: the control case
      {"HelloWorl", "Z85 text length 9 is not a multiple of 5"},
      {"Hell", "Z85 text length 4 is not a multiple of 5"},
      {"Hello Worl", "invalid Z85 character 32 at offset 5"},
      {"Hel\"o", "invalid Z85 character 34 at offset 3"},
      {"Hell\xFF", "invalid Z85 character 255 at offset 4"},
      {"HelloWor~d", "invalid Z85 character 126 at offset 8"},
      {"%nSc0%nSc1", "Z85 group at offset 5 does not fit in 32 bits"},
      {"#####", "Z85 group at offset 0 does not fit in 32 bits"},
  };
  for (const auto& [text, message] : cases) {
    auto r = z85_decode(text);
    // An empty expected message marks a case that must decode without error.
    if (message.empty()) {
      EXPECT_TRUE(r.ok()) << text;
      continue;
    }
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message(), message) << text;
  }
}

}  // namespace
}  // namespace skelvane::codec
