/*
 * Decodes UTF-8 one code point at a time with decode_utf8, which validation, lossy copying and the
 * UTF-32 and UTF-16 conversions all build on. Ill-formed input either fails validation or becomes
 * one U+FFFD per maximal subpart. UTF-16 input is decoded by pairing surrogates, and paths are
 * built from char8_t text.
 */
#include "platform/common/utf.h"

#include <cstdint>

namespace skelvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i++);
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  // lo and hi bound only the first continuation byte: E0 needs A0..BF and F0 needs 90..BF to rule
  // out overlong forms, ED stops at 9F to exclude surrogates, and F4 stops at 8F to stay at or
  // below U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < need; ++k) {
    // A failing byte is not consumed, so the next call starts at it; "\xED\xA0\x80" fails three
    // times, giving one U+FFFD each.
    if (i >= s.size()) return std::nullopt;
    uint8_t b = byte(i);
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
    } else if (!decode_utf8(bytes, i)) {
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+00E9 the two bytes are 0xC0|0x03 = C3 and 0x80|0x29 = A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    size_t start = i;
    // Well-formed sequences are copied as they are.
    if (decode_utf8(bytes, i)) {
      out.append(bytes.data() + start, i - start);
    } else {
      // Each maximal subpart becomes the three bytes of U+FFFD, so the output can grow past the
      // size reserved for it.
      out += "\xEF\xBF\xBD";
    }
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::u32string utf8_to_utf32_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) out += decode_utf8(bytes, i).value_or(kReplacement);
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83C DFAE gives 0x10000 + (0x3C << 10) + 0x3AE = 0x1F3AE.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = decode_utf8(text, i).value_or(kReplacement);
    // This reverses the pairing: 0x1F3AE - 0x10000 = 0xF3AE splits into 0x3C and 0x3AE, giving
    // D83C DFAE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::filesystem::path utf8_path(std::string_view text) {
  // char8_t text marks the bytes as UTF-8, so no code page takes part.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace skelvane
