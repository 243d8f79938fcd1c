// Ed25519 verification and BLAKE2b-512 from libgcrypt.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace skelvane::update {

// Initialises libgcrypt once per process, from any thread.
void ensure_crypto_ready();

std::array<uint8_t, 64> blake2b_512(std::span<const uint8_t> data);

// True when `signature` (R then S) is a valid Ed25519 signature of `message`.
bool ed25519_verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t, 64> signature);

}  // namespace skelvane::update
