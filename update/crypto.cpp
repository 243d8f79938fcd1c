/*
 * Wraps libgcrypt for SHA-512 and for Ed25519 checks over messages too large for one call. Library
 * setup runs once, then Sha512 streams its input into a digest handle. Ed25519Verifier hashes R
 * and A when it is built and takes the message through update(). Its finish() reduces the digest
 * to k and compares [S]G with R + [k]A on the curve. EcState owns every curve object made for that
 * check, so each early return in finish() still releases them.
 */
#include "update/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace skelvane::update {

void ensure_crypto_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Another part of the process may have set the library up already.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    // The version check has to come before other library use; given the header's version, it also
    // refuses a loaded library older than that.
    gcry_check_version(GCRYPT_VERSION);
    // Only public keys are handled here: no secure memory is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Sha512::Sha512() {
  ensure_crypto_ready();
  // A failed open leaves the handle null: update() then ignores input and finish() returns none,
  // so any verification built on it fails.
  if (gcry_md_open(&handle_, GCRY_MD_SHA512, 0) != 0) handle_ = nullptr;
}

Sha512::~Sha512() { gcry_md_close(handle_); }

void Sha512::update(std::span<const uint8_t> data) {
  if (handle_ == nullptr) return;
  // The library takes sizes in one call that may be narrower than ours.
  constexpr size_t kPiece = size_t(1) << 24;
  for (size_t at = 0; at < data.size(); at += kPiece)
    gcry_md_write(handle_, data.data() + at, std::min(kPiece, data.size() - at));
}

std::optional<std::array<uint8_t, 64>> Sha512::finish() {
  if (handle_ == nullptr) return std::nullopt;
  const unsigned char* value = gcry_md_read(handle_, GCRY_MD_SHA512);
  if (value == nullptr) return std::nullopt;
  std::array<uint8_t, 64> digest;
  std::copy_n(value, digest.size(), digest.begin());
  return digest;
}

namespace {

// Little-endian bytes as an unsigned MPI.
gcry_mpi_t mpi_from_le(const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> be(bytes, bytes + n);
  // GCRYMPI_FMT_USG reads big-endian bytes, hence the reversal of the little-endian input.
  std::reverse(be.begin(), be.end());
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return nullptr;
  return m;
}

struct EcState {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_point_t a = nullptr, r = nullptr, g = nullptr, left = nullptr, right = nullptr;
  gcry_mpi_t s = nullptr, k = nullptr, n = nullptr, x1 = nullptr, y1 = nullptr, x2 = nullptr, y2 = nullptr;
  ~EcState() {
    for (auto* p : {a, r, g, left, right}) gcry_mpi_point_release(p);
    for (auto* m : {s, k, n, x1, y1, x2, y2}) gcry_mpi_release(m);
    gcry_ctx_release(ctx);
  }
};

bool decode_point(gcry_mpi_point_t out, const uint8_t* encoded, gcry_ctx_t ctx) {
  // The opaque length is counted in bits: 256 bits are the 32 bytes of an encoded point.
  gcry_mpi_t value = gcry_mpi_set_opaque_copy(nullptr, encoded, 256);
  const bool ok = value && gcry_mpi_ec_decode_point(out, value, ctx) == 0;
  gcry_mpi_release(value);
  return ok;
}

}  // namespace

Ed25519Verifier::Ed25519Verifier(std::span<const uint8_t, 32> public_key, std::span<const uint8_t, 64> signature) {
  std::copy(public_key.begin(), public_key.end(), public_key_.begin());
  std::copy(signature.begin(), signature.end(), signature_.begin());
  // R and then A go in first, so the message from update() follows them as the hash input R || A
  // || M requires.
  k_.update(std::span(signature_).first(32));
  k_.update(public_key_);
}

// Ed25519 as RFC 8032 defines it: [S]B = R + [k]A with k = SHA-512(R || A || M).
// The equation is checked on libgcrypt's curve arithmetic because its
// s-expressions cannot carry messages of installer size.
bool Ed25519Verifier::finish() {
  const auto k = k_.finish();
  if (!k) return false;
  EcState st;
  if (gcry_mpi_ec_new(&st.ctx, nullptr, "Ed25519") != 0) return false;
  st.a = gcry_mpi_point_new(0);
  st.r = gcry_mpi_point_new(0);
  if (!decode_point(st.a, public_key_.data(), st.ctx) || !decode_point(st.r, signature_.data(), st.ctx)) return false;
  st.n = gcry_mpi_ec_get_mpi("n", st.ctx, 1);
  st.g = gcry_mpi_ec_get_point("g", st.ctx, 1);
  st.s = mpi_from_le(signature_.data() + 32, 32);
  // An S equal to or above the group order n is refused before any curve arithmetic.
  if (!st.n || !st.g || !st.s || gcry_mpi_cmp(st.s, st.n) >= 0) return false;
  st.k = mpi_from_le(k->data(), k->size());
  if (!st.k) return false;
  // The 64-byte digest is read as a 512-bit little-endian number and reduced below n.
  gcry_mpi_mod(st.k, st.k, st.n);

  st.left = gcry_mpi_point_new(0);
  st.right = gcry_mpi_point_new(0);
  gcry_mpi_ec_mul(st.left, st.s, st.g, st.ctx);
  gcry_mpi_ec_mul(st.right, st.k, st.a, st.ctx);
  gcry_mpi_ec_add(st.right, st.right, st.r, st.ctx);
  st.x1 = gcry_mpi_new(0);
  st.y1 = gcry_mpi_new(0);
  st.x2 = gcry_mpi_new(0);
  st.y2 = gcry_mpi_new(0);
  // The points are compared by affine coordinates, since one point can have several projective
  // forms.
  if (gcry_mpi_ec_get_affine(st.x1, st.y1, st.left, st.ctx) != 0 ||
      gcry_mpi_ec_get_affine(st.x2, st.y2, st.right, st.ctx) != 0)
    return false;
  return gcry_mpi_cmp(st.x1, st.x2) == 0 && gcry_mpi_cmp(st.y1, st.y2) == 0;
}

bool ed25519_verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t, 64> signature) {
  Ed25519Verifier verifier(public_key, signature);
  verifier.update(message);
  return verifier.finish();
}

}  // namespace skelvane::update
