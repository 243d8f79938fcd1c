/*
 * Computes an unkeyed BLAKE2b digest of 64 bytes from input fed in pieces of any size. update()
 * gathers input into a 128-byte block and compresses a full block only when more bytes follow it.
 * So the final block, full or partial, is still buffered when finish() zero-pads it and compresses
 * it with the last-block flag. count() keeps a 128-bit total of the bytes compressed, and every
 * compression mixes that total into its working state. blake2b_512() runs the same path over one
 * whole buffer.
 */
#include "update/blake2b.h"

#include <bit>
#include <cstring>

namespace skelvane::update {
namespace {

constexpr std::array<uint64_t, 8> kIv = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                         0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                         0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// memcpy reads the eight bytes at any alignment, and the swap makes the word little-endian on
// big-endian hosts too.
uint64_t load_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t x, uint64_t y) {
  a += b + x;
  d = std::rotr(d ^ a, 32);
  c += d;
  b = std::rotr(b ^ c, 24);
  a += b + y;
  d = std::rotr(d ^ a, 16);
  c += d;
  b = std::rotr(b ^ c, 63);
}

}  // namespace

Blake2b512::Blake2b512() : h_(kIv) {
  h_[0] ^= 0x01010000 ^ 64;  // parameter block: depth 1, fan-out 1, no key, 64-byte digest
}

void Blake2b512::compress(const uint8_t* block, bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le(block + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  // The running byte total enters the working state here, so the same block compresses differently
  // at a different offset.
  v[12] ^= count_low_;
  v[13] ^= count_high_;
  if (last) v[14] = ~v[14];
    // Unrolled, the message word indices become constants and m stays in registers.
#pragma GCC unroll 12
  for (const auto& s : kSigma) {
    // The first four mixes work on the columns of the 4×4 state, the last four on its diagonals.
    mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2b512::count(size_t bytes) {
  count_low_ += bytes;
  // A wrap of the low word shows as a sum smaller than what was added: a low word of 2^64−100 plus
  // 128 gives 28, so the high word gains one.
  if (count_low_ < bytes) ++count_high_;
}

void Blake2b512::update(std::span<const uint8_t> data) {
  const uint8_t* in = data.data();
  size_t left = data.size();
  // A full block is compressed only once more bytes follow it: the last one
  // is compressed differently, by finish().
  if (left > block_.size() - buffered_) {
    const size_t fill = block_.size() - buffered_;
    std::memcpy(block_.data() + buffered_, in, fill);
    in += fill;
    left -= fill;
    count(block_.size());
    compress(block_.data(), false);
    buffered_ = 0;
    for (; left > block_.size(); in += block_.size(), left -= block_.size()) {
      count(block_.size());
      compress(in, false);
    }
  }
  if (left > 0) std::memcpy(block_.data() + buffered_, in, left);
  buffered_ += left;
}

std::array<uint8_t, 64> Blake2b512::finish() {
  // For empty input nothing is counted, and one all-zero block is compressed as the last.
  count(buffered_);
  std::memset(block_.data() + buffered_, 0, block_.size() - buffered_);
  compress(block_.data(), true);
  std::array<uint8_t, 64> out;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = uint8_t(h_[i] >> (8 * b));
  return out;
}

std::array<uint8_t, 64> blake2b_512(std::span<const uint8_t> data) {
  Blake2b512 hash;
  hash.update(data);
  return hash.finish();
}

}  // namespace skelvane::update
