/*
 * Decodes PNG and ICO files into RgbaImage: top-down rows of four bytes per pixel, red, green,
 * blue, alpha. decode_png walks the chunks, checking each CRC and their order, feeds the IDAT
 * bodies to an Inflater sized exactly to the filtered data, then per interlace pass undoes the row
 * filters and converts each row with put_row. decode_ico and decode_ico_entry pick an entry from
 * the icon directory, and decode_icon_entry hands it to decode_png or to the bitmap decoder.
 * image_size_problem applies the ImageLimits to both formats before pixel buffers are sized.
 */
#include "platform/image/image_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace skelvane {
namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG stores its integers big-endian; the icon directory and bitmap headers are little-endian.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool starts_with_png(std::span<const uint8_t> data) {
  return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}
bool starts_with_ico(std::span<const uint8_t> data) {
  return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0;
}

// ---- PNG ---------------------------------------------------------------------

struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, color = 0;
  bool interlaced = false;
  // Samples per pixel by colour type: type 3 holds a palette index, so one; the default covers
  // type 6, the only other type valid_depth lets through.
  int channels() const {
    switch (color) {
      case 0: return 1;
      case 2: return 3;
      case 3: return 1;
      case 4: return 2;
      default: return 4;
    }
  }
  // Bits per row rounded up to bytes, without the filter byte: 5 grey pixels at depth 1 are 5
  // bits, one byte; 3 RGB pixels at depth 16 are 144 bits, 18 bytes.
  size_t row_bytes(uint32_t w) const { return (size_t(w) * size_t(channels()) * size_t(depth) + 7) / 8; }
  // The distance the left-looking filters reach back; below 8 bits per pixel it is one byte, so
  // depth-1 grey gives 0 from the product and 1 from the max.
  size_t pixel_bytes() const { return std::max<size_t>(1, size_t(channels()) * size_t(depth) / 8); }
};

struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
// Adam7 passes as starting column and row and the step between positions; kWhole is the single
// pass of a non-interlaced image.
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t pass_extent(uint32_t size, uint32_t start, uint32_t step) {
  // How many of start, start + step, ... fall below size: width 10, start 4, step 8 gives (6 + 7)
  // / 8 = 1; a start at or past the size gives 0, an empty pass.
  return size > start ? (size - start + step - 1) / step : 0;
}

std::span<const Pass> passes_of(const PngHeader& h) {
  return h.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);
}

bool valid_depth(int color, int depth) {
  switch (color) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = int(a) + int(b) - int(c);
  int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
  // The estimate a + b - c picks the neighbour nearest to it, preferring left, then above, on
  // ties.
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters in place; `rows` holds each row's filter byte first.
Result<void> unfilter(uint8_t* rows, size_t row_bytes, uint32_t count, size_t bpp) {
  // Rows lie one after another as a filter byte plus row_bytes of data. They are undone in order
  // because filters add bytes of the row above, which must already be reconstructed; for the first
  // row prev is null and counts as zeros.
  const size_t stride = row_bytes + 1;
  for (uint32_t y = 0; y < count; ++y) {
    uint8_t* row = rows + size_t(y) * stride;
    const uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    const uint8_t* prev = y ? rows + size_t(y - 1) * stride + 1 : nullptr;
    switch (filter) {
      case 0: break;
      case 1:
        // Bytes within the first pixel have no left neighbour, so they stay as stored.
        for (size_t i = bpp; i < row_bytes; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
        break;
      case 2:
        if (prev)
          for (size_t i = 0; i < row_bytes; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        break;
      case 3:
        for (size_t i = 0; i < row_bytes; ++i) {
          int left = i >= bpp ? cur[i - bpp] : 0;
          int up = prev ? prev[i] : 0;
          // The sum is taken in int so two large bytes do not wrap before halving: 200 and 100
          // give 150.
          cur[i] = uint8_t(cur[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < row_bytes; ++i) {
          uint8_t left = i >= bpp ? cur[i - bpp] : 0;
          uint8_t up = prev ? prev[i] : 0;
          uint8_t corner = prev && i >= bpp ? prev[i - bpp] : 0;
          cur[i] = uint8_t(cur[i] + paeth(left, up, corner));
        }
        break;
      default: return Error{"PNG row filter " + std::to_string(filter) + " is unknown"};
    }
  }
  return {};
}

struct PngColours {
  std::vector<std::array<uint8_t, 4>> palette;
  bool has_key = false;  // tRNS for grey or RGB: one transparent colour
  // Key samples at the image's own depth, compared before scaling to 8 bits; grey uses only
  // key[0].
  std::array<uint16_t, 3> key{};
};

// Sample `index` of a row at the image's bit depth (16-bit samples whole).
uint16_t sample(const uint8_t* row, size_t index, int depth) {
  switch (depth) {
    case 16: return uint16_t(row[index * 2] << 8 | row[index * 2 + 1]);
    case 8: return row[index];
    default: {
      const size_t bit = index * size_t(depth);
      // Sub-byte samples are packed from the high bit: depth 2, index 5 is bit 10, so byte 1
      // shifted right by 8 - 2 - 2 = 4.
      const int shift = 8 - depth - int(bit % 8);
      return uint16_t((row[bit / 8] >> shift) & ((1 << depth) - 1));
    }
  }
}

uint8_t to8(uint16_t value, int depth) {
  if (depth == 16) return uint8_t((uint32_t(value) * 255 + 32767) / 65535);  // nearest
  if (depth == 8) return uint8_t(value);
  // Spreads the sample range over 0..255: depth 2 value 1 gives 255 / 3 = 85, value 3 gives 255.
  return uint8_t(value * 255 / ((1 << depth) - 1));
}

Result<void> put_row(const PngHeader& h, const PngColours& colours, const uint8_t* row, uint32_t y, const Pass& pass,
                     uint32_t count, RgbaImage& out) {
  for (uint32_t i = 0; i < count; ++i) {
    // Pixel i of a pass row sits at column x0 + i * dx; y is already the image row the caller
    // computed.
    uint8_t* px = out.rgba.data() + (size_t(y) * out.width + pass.x0 + size_t(i) * pass.dx) * 4;
    const int d = h.depth;
    switch (h.color) {
      case 0: {
        uint16_t g = sample(row, i, d);
        px[0] = px[1] = px[2] = to8(g, d);
        px[3] = colours.has_key && g == colours.key[0] ? 0 : 255;
        break;
      }
      case 2: {
        uint16_t r = sample(row, size_t(i) * 3, d), g = sample(row, size_t(i) * 3 + 1, d),
                 b = sample(row, size_t(i) * 3 + 2, d);
        px[0] = to8(r, d), px[1] = to8(g, d), px[2] = to8(b, d);
        px[3] = colours.has_key && r == colours.key[0] && g == colours.key[1] && b == colours.key[2] ? 0 : 255;
        break;
      }
      case 3: {
        uint16_t index = sample(row, i, d);
        // A palette shorter than the bit depth allows leaves indices without an entry.
        if (index >= colours.palette.size())
          return Error{"PNG palette index " + std::to_string(index) + " is outside the palette"};
        std::memcpy(px, colours.palette[index].data(), 4);
        break;
      }
      case 4:
        px[0] = px[1] = px[2] = to8(sample(row, size_t(i) * 2, d), d);
        px[3] = to8(sample(row, size_t(i) * 2 + 1, d), d);
        break;
      default:
        for (int c = 0; c < 4; ++c) px[c] = to8(sample(row, size_t(i) * 4 + size_t(c), d), d);
        break;
    }
  }
  return {};
}

// Inflates the image data into exactly `expected` bytes (below 4 GiB, which
// the size limits keep it); one byte more is an error.
class Inflater {
 public:
  // The output buffer is allocated up front and inflate writes straight into it, so an empty
  // expected size counts as already filled; a failed inflateInit is kept in ok_ and reported by
  // the first feed.
  explicit Inflater(size_t expected) : out_(expected) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit(&z_) == Z_OK;
    z_.next_out = out_.data();
    z_.avail_out = uInt(out_.size());
    filled_ = out_.empty();
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  Result<void> feed(const uint8_t* data, size_t size) {
    if (!ok_) return Error{"the PNG decoder could not start"};
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    // Runs until this chunk's bytes are consumed or the stream ends; the stream may span several
    // IDAT chunks, so each call resumes where the last stopped.
    while (z_.avail_in > 0 && !ended_) {
      uint8_t spare = 0;
      // Once the buffer is full, inflate gets a one-byte spare; if it writes even that byte, the
      // stream holds more than the image needs.
      const bool full = filled_;
      if (full) {
        z_.next_out = &spare;
        z_.avail_out = 1;
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (full && z_.avail_out == 0) return Error{"the PNG image data is longer than the image"};
      if (z_.avail_out == 0) filled_ = true;
      if (r == Z_STREAM_END) {
        ended_ = true;
      } else if (r != Z_OK) {
        return Error{std::string("the PNG image data is damaged: ") + (z_.msg ? z_.msg : "inflate failed")};
      }
    }
    return {};  // bytes after the end of the stream are ignored
  }
  // True only when exactly the expected bytes arrived; a stream that ends early leaves it false.
  bool complete() const { return filled_; }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
  z_stream z_;
  bool ok_ = false;
  bool filled_ = false;
  bool ended_ = false;
};

}  // namespace

std::string image_size_problem(uint64_t width, uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0)
    return "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
  // Width and height arrive as 64-bit values, so their product cannot overflow for 32-bit sides.
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels)
    return "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + "; at most " +
           std::to_string(limits.max_pixels) + " pixels and " + std::to_string(limits.max_side) + " on a side)";
  // An empty string means the size is acceptable.
  return "";
}

Result<RgbaImage> decode_png(std::span<const uint8_t> data, const ImageLimits& limits) {
  if (!starts_with_png(data)) return Error{"not a PNG file"};
  size_t at = kPngSignature.size();
  PngHeader h;
  PngColours colours;
  bool have_header = false, seen_data = false, data_done = false;
  std::vector<uint8_t> trns;
  std::optional<Inflater> inflater;
  for (;;) {
    // Twelve bytes frame every chunk: length, type and CRC. The subtraction cannot wrap, since at
    // never passes the end.
    if (data.size() - at < 12) return Error{"the PNG file is cut short"};
    const uint32_t length = be32(&data[at]);
    const uint8_t* type = &data[at + 4];
    // The length is compared by subtraction so a huge length cannot push a sum past the buffer.
    if (length > 0x7fffffffu || data.size() - at - 12 < length) return Error{"the PNG file is cut short"};
    const uint8_t* body = type + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    const uint32_t stored_crc = be32(body + length);
    // The CRC covers type and body, not the length field.
    if (uint32_t(crc32(crc32(0, nullptr, 0), type, uInt(length + 4))) != stored_crc)
      return Error{"the PNG chunk " + name + " is damaged (CRC mismatch)"};
    at += 12 + size_t(length);

    if (!have_header && name != "IHDR") return Error{"the PNG file does not start with its header"};
    if (name == "IHDR") {
      if (have_header || length != 13) return Error{"the PNG header is invalid"};
      h.width = be32(body);
      h.height = be32(body + 4);
      h.depth = body[8];
      h.color = body[9];
      // Compression and filter methods must be 0, interlacing 0 or 1.
      if (body[10] != 0 || body[11] != 0 || body[12] > 1) return Error{"the PNG header names an unknown method"};
      h.interlaced = body[12] == 1;
      if (!valid_depth(h.color, h.depth))
        return Error{"the PNG colour type " + std::to_string(h.color) + " with bit depth " + std::to_string(h.depth) +
                     " is invalid"};
      if (auto problem = image_size_problem(h.width, h.height, limits); !problem.empty()) return Error{problem};
      have_header = true;
    } else if (name == "PLTE") {
      // A palette comes once, before the image data, with 1 to 256 three-byte entries.
      if (seen_data || !colours.palette.empty() || length % 3 != 0 || length == 0 || length > 768)
        return Error{"the PNG palette is invalid"};
      for (uint32_t i = 0; i < length; i += 3) colours.palette.push_back({body[i], body[i + 1], body[i + 2], 255});
    } else if (name == "tRNS") {
      if (seen_data) return Error{"the PNG transparency comes after the image data"};
      trns.assign(body, body + length);
    } else if (name == "IDAT") {
      // data_done is set below by the first other chunk after image data, so all IDAT chunks must
      // be consecutive.
      if (data_done) return Error{"the PNG image data is split by other chunks"};
      if (!inflater) {
        if (h.color == 3 && colours.palette.empty()) return Error{"the PNG palette is missing"};
        size_t expected = 0;
        for (const Pass& p : passes_of(h)) {
          uint32_t w = pass_extent(h.width, p.x0, p.dx), rows = pass_extent(h.height, p.y0, p.dy);
          // Each pass row carries one filter byte: a 10 x 10 non-interlaced RGB image at depth 8
          // needs 10 * (30 + 1) = 310 bytes. Empty passes add nothing.
          if (w && rows) expected += size_t(rows) * (h.row_bytes(w) + 1);
        }
        // Keeps the size within zlib's 32-bit counters, which the Inflater passes it through.
        if (expected >= UINT32_MAX) return Error{"the PNG image is too large"};
        inflater.emplace(expected);
      }
      seen_data = true;
      if (auto fed = inflater->feed(body, length); !fed) return fed.error();
    } else if (name == "IEND") {
      // IEND ends the walk; bytes after it are not read.
      break;
    } else {
      // An unknown chunk that a decoder must understand (upper-case first letter).
      if (type[0] >= 'A' && type[0] <= 'Z') return Error{"the PNG file has an unknown critical chunk " + name};
    }
    if (seen_data && name != "IDAT") data_done = true;
  }
  if (!inflater) return Error{"the PNG file has no image data"};
  if (!inflater->complete()) return Error{"the PNG image data is incomplete"};

  if (!trns.empty()) {
    // tRNS is applied only now, once palette and colour type are settled: palette entries take
    // alpha in order, and a shorter table leaves the rest opaque.
    if (h.color == 3) {
      if (trns.size() > colours.palette.size()) return Error{"the PNG transparency is invalid"};
      for (size_t i = 0; i < trns.size(); ++i) colours.palette[i][3] = trns[i];
    } else if (h.color == 0 && trns.size() == 2) {
      colours.has_key = true;
      colours.key[0] = uint16_t(trns[0] << 8 | trns[1]);
    } else if (h.color == 2 && trns.size() == 6) {
      colours.has_key = true;
      for (int c = 0; c < 3; ++c) colours.key[size_t(c)] = uint16_t(trns[size_t(c) * 2] << 8 | trns[size_t(c) * 2 + 1]);
    } else if (h.color == 0 || h.color == 2) {
      return Error{"the PNG transparency is invalid"};
    }  // colour types with alpha ignore it
  }

  RgbaImage out;
  out.width = h.width;
  out.height = h.height;
  // The image starts zeroed; the passes together cover every pixel.
  out.rgba.assign(size_t(h.width) * h.height * 4, 0);
  uint8_t* raw = inflater->bytes().data();
  for (const Pass& p : passes_of(h)) {
    const uint32_t w = pass_extent(h.width, p.x0, p.dx), rows = pass_extent(h.height, p.y0, p.dy);
    if (!w || !rows) continue;
    const size_t row_bytes = h.row_bytes(w);
    // Each pass is unfiltered on its own, so its first row has no row above.
    if (auto r = unfilter(raw, row_bytes, rows, h.pixel_bytes()); !r) return r.error();
    for (uint32_t r = 0; r < rows; ++r) {
      if (auto put = put_row(h, colours, raw + size_t(r) * (row_bytes + 1) + 1, p.y0 + r * p.dy, p, w, out); !put)
        return put.error();
    }
    raw += size_t(rows) * (row_bytes + 1);
  }
  return out;
}

// ---- ICO ---------------------------------------------------------------------

namespace {

Result<RgbaImage> decode_icon_bitmap(std::span<const uint8_t> d, const ImageLimits& limits) {
  // 40 bytes is the smallest bitmap header this reads; every header field used below lies within
  // it.
  if (d.size() < 40) return Error{"the icon bitmap is cut short"};
  const uint32_t header_size = le32(&d[0]);
  const int32_t width = int32_t(le32(&d[4]));
  const int32_t double_height = int32_t(le32(&d[8]));
  const uint16_t bits = le16(&d[14]);
  const uint32_t compression = le32(&d[16]);
  uint32_t colours_used = le32(&d[32]);
  if (header_size < 40 || header_size > d.size()) return Error{"the icon bitmap header is invalid"};
  // The stored height covers the colour rows and the mask, so it must be even and the image is
  // half as tall.
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0) return Error{"the icon bitmap size is invalid"};
  const uint32_t w = uint32_t(width), h = uint32_t(double_height) / 2;
  if (auto problem = image_size_problem(w, h, limits); !problem.empty()) return Error{problem};
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return Error{"icon bitmaps of " + std::to_string(bits) + " bits per pixel are not supported"};
  // Bit fields are accepted only with the standard layout of 32-bit pixels.
  size_t at = header_size;
  // With a 40-byte header the three channel masks follow it and the pixels start 12 bytes later;
  // with a longer header the masks lie inside it. Only masks matching the byte order the 32-bit
  // loop reads are accepted.
  if (compression == 3 && bits == 32 && header_size == 40) {
    if (d.size() < 52 || le32(&d[40]) != 0x00ff0000u || le32(&d[44]) != 0x0000ff00u || le32(&d[48]) != 0x000000ffu)
      return Error{"the icon bitmap's bit fields are not supported"};
    at += 12;
  } else if (compression == 3 && bits == 32) {
    if (d.size() < 52 || le32(&d[40]) != 0x00ff0000u || le32(&d[44]) != 0x0000ff00u || le32(&d[48]) != 0x000000ffu)
      return Error{"the icon bitmap's bit fields are not supported"};
  } else if (compression != 0) {
    return Error{"compressed icon bitmaps are not supported"};
  }

  std::vector<std::array<uint8_t, 4>> palette;
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    // A count of 0, or one above what the bit depth can index, means the full table, e.g. 16
    // entries at 4 bits.
    if (colours_used == 0 || colours_used > most) colours_used = most;
    if (d.size() - at < size_t(colours_used) * 4) return Error{"the icon bitmap's palette is cut short"};
    // Palette entries are stored blue, green, red, reserved; alpha starts opaque and the mask
    // decides transparency later.
    for (uint32_t i = 0; i < colours_used; ++i, at += 4) palette.push_back({d[at + 2], d[at + 1], d[at], 255});
  }
  // Rows are padded to whole 4-byte words: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 *
  // 4 = 16 bytes; the 1-bit mask of 5 pixels takes 4.
  const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  const size_t mask_stride = (size_t(w) + 31) / 32 * 4;
  if (d.size() - at < stride * h) return Error{"the icon bitmap is cut short"};
  const uint8_t* pixels = &d[at];
  // Some writers leave the mask out; then every pixel is opaque.
  const bool has_mask = d.size() - at - stride * h >= mask_stride * h;
  const uint8_t* mask = has_mask ? pixels + stride * h : nullptr;

  RgbaImage out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * h * 4);
  bool any_alpha = false;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels + size_t(h - 1 - y) * stride;  // rows are stored bottom-up
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = out.rgba.data() + (size_t(y) * w + x) * 4;
      if (bits == 32) {
        px[0] = row[x * 4 + 2], px[1] = row[x * 4 + 1], px[2] = row[x * 4], px[3] = row[x * 4 + 3];
        // Records whether any pixel carries alpha; an all-zero alpha channel is treated as absent.
        any_alpha = any_alpha || px[3] != 0;
      } else if (bits == 24) {
        px[0] = row[x * 3 + 2], px[1] = row[x * 3 + 1], px[2] = row[x * 3], px[3] = 255;
      } else {
        const size_t bit = size_t(x) * bits;
        // Indices are packed from the high bit, as in PNG.
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.size()) return Error{"an icon pixel is outside the palette"};
        std::memcpy(px, palette[index].data(), 4);
      }
    }
  }
  // Without alpha in the pixels (all of it 0, or none stored) the mask decides.
  if (!(bits == 32 && any_alpha)) {
    // Mask bit 1 marks a transparent pixel; mask rows run bottom-up like the colour rows, and with
    // no mask every pixel becomes opaque.
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = mask ? mask + size_t(h - 1 - y) * mask_stride : nullptr;
      for (uint32_t x = 0; x < w; ++x) {
        const bool transparent = row && (row[x / 8] >> (7 - x % 8)) & 1;
        out.rgba[(size_t(y) * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// The number of entries once the directory is known to lie inside the file.
Result<uint16_t> icon_entry_count(std::span<const uint8_t> data) {
  if (!starts_with_ico(data) || data.size() < 6) return Error{"not an icon file"};
  const uint16_t count = le16(&data[4]);
  if (count == 0) return Error{"the icon file holds no image"};
  // Six header bytes, then 16 bytes per directory entry.
  if (data.size() < 6 + size_t(count) * 16) return Error{"the icon file is cut short"};
  return count;
}

Result<RgbaImage> decode_icon_entry(std::span<const uint8_t> data, size_t index, const ImageLimits& limits) {
  const uint8_t* e = &data[6 + index * 16];
  // Bytes 8 and 12 of an entry hold the image's size and its offset in the file.
  const uint32_t size = le32(e + 8), offset = le32(e + 12);
  if (offset > data.size() || data.size() - offset < size) return Error{"an icon entry lies outside the file"};
  std::span<const uint8_t> entry = data.subspan(offset, size);
  // Entries starting with the PNG signature are decoded as PNG, all others as bitmaps.
  if (starts_with_png(entry)) return decode_png(entry, limits);
  return decode_icon_bitmap(entry, limits);
}

// A stored side of 0 stands for 256.
uint64_t entry_side(uint8_t stored) { return stored ? stored : 256; }

}  // namespace

Result<RgbaImage> decode_ico(std::span<const uint8_t> data, const ImageLimits& limits) {
  auto count = icon_entry_count(data);
  if (!count) return count.error();
  size_t best = 0;
  uint64_t best_area = 0;
  uint16_t best_bits = 0;
  for (size_t i = 0; i < *count; ++i) {
    const uint8_t* e = &data[6 + i * 16];
    const uint64_t w = entry_side(e[0]), h = entry_side(e[1]);
    const uint16_t bits = le16(e + 6);
    // Largest area wins, ties go to more bits per pixel, and on a full tie the earlier entry
    // stays: 32x32 and 48x48 entries at 32 bits pick 48x48.
    if (i == 0 || w * h > best_area || (w * h == best_area && bits > best_bits)) {
      best = i, best_area = w * h, best_bits = bits;
    }
  }
  return decode_icon_entry(data, best, limits);
}

Result<RgbaImage> decode_ico_entry(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                   const ImageLimits& limits) {
  auto count = icon_entry_count(data);
  if (!count) return count.error();
  std::optional<size_t> found;
  uint16_t found_bits = 0;
  for (size_t i = 0; i < *count; ++i) {
    const uint8_t* e = &data[6 + i * 16];
    // The stored side is widened first, so a request for 256 matches a stored 0.
    if (entry_side(e[0]) != width || entry_side(e[1]) != height) continue;
    const uint16_t bits = le16(e + 6);
    if (!found || bits > found_bits) found = i, found_bits = bits;
  }
  if (!found) return Error{"the icon file holds no image of that size"};
  // The directory's sizes are checked against the decoded image only after decoding; a decode
  // error passes through unchanged.
  auto image = decode_icon_entry(data, *found, limits);
  // The directory's size must be the image's own.
  if (image && (image->width != width || image->height != height))
    return Error{"the icon entry's image is not the size its directory gives"};
  return image;
}

Result<RgbaImage> decode_image(std::span<const uint8_t> data, const ImageLimits& limits) {
  if (starts_with_png(data)) return decode_png(data, limits);
  if (starts_with_ico(data)) return decode_ico(data, limits);
  return Error{"the image is neither PNG nor ICO"};
}

}  // namespace skelvane
