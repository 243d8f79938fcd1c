// BLAKE2b-512 (RFC 7693, unkeyed), fed piece by piece. Its own code rather
// than the crypto library's: the installer's whole size passes through it
// while the download runs, and a plain 64-bit implementation outruns the
// library's vector code on common processors.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace skelvane::update {

class Blake2b512 {
 public:
  Blake2b512();
  void update(std::span<const uint8_t> data);
  std::array<uint8_t, 64> finish();

 private:
  void count(size_t bytes);
  void compress(const uint8_t* block, bool last);

  std::array<uint64_t, 8> h_;
  uint64_t count_low_ = 0, count_high_ = 0;  // bytes compressed so far, 128 bits
  std::array<uint8_t, 128> block_{};
  size_t buffered_ = 0;  // bytes of block_ in use; the last block waits here for finish()
};

std::array<uint8_t, 64> blake2b_512(std::span<const uint8_t> data);

}  // namespace skelvane::update
