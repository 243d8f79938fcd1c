#include "platform/codec/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvane/settings.h"

namespace skelvane::codec {
namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.message();
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, AllByteValuesAndBothHighAlphabetSymbols) {
  std::vector<uint8_t> all(256);
  for (int k = 0; k < 256; ++k) all[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k);
  for (std::size_t len = 0; len <= all.size(); len += 1) {
    const std::span<const uint8_t> part(all.data(), len);
    const std::string text = base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << len << ": " << back.message();
    EXPECT_EQ(*back, std::vector<uint8_t>(part.begin(), part.end()));
  }
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, BuiltInUpdaterKeyDecodesToAKeyFile) {
  auto key = base64_decode(settings::updater_pubkey);
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(as_text(*key).rfind("untrusted comment: ", 0), 0u);
  EXPECT_EQ(base64_encode(*key), settings::updater_pubkey);
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(Base64, DecodeErrorTexts) {
  const std::vector<ErrorCase> cases = {
      // A byte outside the alphabet: its value and offset.
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // the URL-safe alphabet is not accepted
      {"Zm9v\xFF", "Invalid symbol 255, offset 4."},
      {"*m9v!", "Invalid symbol 42, offset 0."},  // the first fault counts
      // "=" where no padding can stand: the first such "=".
      {"=", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vY===", "Invalid symbol 61, offset 5."},
      {"Zg=!", "Invalid symbol 33, offset 3."},
      // One symbol over a whole number of quads.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // Padding missing, short or too long.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh", "Invalid padding"},  // padding is judged before the last symbol
      // Bits beyond the last byte: the last symbol's value and offset.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"ZI==", "Invalid last symbol 73, offset 1."},  // only the highest unused bit set
      {"ZmC=", "Invalid last symbol 67, offset 2."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace skelvane::codec
