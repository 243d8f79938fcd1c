// Verification of downloaded updates against the built-in public key, in the
// minisign file formats (Ed25519; "ED" signs the BLAKE2b-512 digest).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "update/blake2b.h"
#include "update/crypto.h"

namespace skelvane::update {

struct MinisignPublicKey {
  std::array<uint8_t, 2> algorithm{};
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<uint8_t, 2> algorithm{};
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// `text` is the Base64 of the key file's or signature file's content.
Result<MinisignPublicKey> decode_public_key(std::string_view text);
Result<MinisignSignature> decode_signature(std::string_view text);

// verify_update_signature with the bytes given piece by piece, so the hash
// of the signed message is taken while they arrive. The key and signature
// texts are read up front; their errors come from finish(), as they come
// from verify_update_signature after the bytes.
class SignatureVerifier {
 public:
  SignatureVerifier(std::string_view signature_text, std::string_view public_key_text);
  void update(std::span<const uint8_t> piece);
  // The trusted comment, or the error verify_update_signature gives for the
  // same bytes.
  Result<std::string> finish();

 private:
  std::optional<Error> error_;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::optional<Blake2b512> prehash_;      // "ED": the BLAKE2b-512 digest is signed
  std::optional<Ed25519Verifier> legacy_;  // "Ed": the bytes themselves are signed
};

// Checks the signature and the global signature; gives the trusted comment.
Result<std::string> verify_update_signature(std::span<const uint8_t> bytes, std::string_view signature_text,
                                            std::string_view public_key_text);

// The version named by the trusted comment's "version:" field, if any, must
// be the release version.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view release_version,
                                  bool require_signed_version);

Result<void> update_signature_check(std::span<const uint8_t> bytes, std::string_view signature_text,
                                    std::string_view public_key_text, std::string_view release_version,
                                    bool require_signed_version);

}  // namespace skelvane::update
