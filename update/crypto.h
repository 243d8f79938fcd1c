// Ed25519 verification and SHA-512 from libgcrypt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct gcry_md_handle;

namespace skelvane::update {

// Initialises libgcrypt once per process, from any thread.
void ensure_crypto_ready();

// SHA-512 fed piece by piece.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;

  void update(std::span<const uint8_t> data);
  // None when the library could not make the digest.
  std::optional<std::array<uint8_t, 64>> finish();

 private:
  gcry_md_handle* handle_ = nullptr;
};

// Ed25519 verification with the message given in pieces: the hash k of
// R || A || M is the only part that reads the message, and R and A are known
// before it, so it can be taken while the message arrives.
class Ed25519Verifier {
 public:
  Ed25519Verifier(std::span<const uint8_t, 32> public_key, std::span<const uint8_t, 64> signature);
  void update(std::span<const uint8_t> message) { k_.update(message); }
  // True when the signature is valid for everything given to update().
  bool finish();

 private:
  std::array<uint8_t, 32> public_key_;
  std::array<uint8_t, 64> signature_;
  Sha512 k_;
};

// True when `signature` (R then S) is a valid Ed25519 signature of `message`.
bool ed25519_verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t, 64> signature);

}  // namespace skelvane::update
