/*
 * Reads minisign public-key and signature files, each given as the Base64 of the whole file, and
 * verifies downloaded bytes against them. SignatureVerifier decodes both files in its constructor
 * and records any error. update() feeds the bytes either into a BLAKE2b-512 digest ("ED") or into
 * a streaming Ed25519 check ("Ed"). finish() also requires the global signature over the signature
 * bytes and the trusted comment. check_signed_version then matches the comment's version field
 * against the announced release, and update_signature_check runs both steps in that order.
 */
#include "update/signature.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/codec/base64.h"
#include "platform/common/utf.h"
#include "platform/semver/semver.h"
#include "update/crypto.h"

namespace skelvane::update {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// Base64 of the file's content -> the file's lines, without line ends.
Result<std::vector<std::string>> file_lines(std::string_view text) {
  auto decoded = codec::base64_decode(text);
  if (!decoded) return decoded.error();
  std::string content(decoded->begin(), decoded->end());
  // This is checked before the content is split, so a decode that is not text fails with the
  // offending Base64 echoed in the message.
  if (!is_valid_utf8(content))
    return Error{"the text `" + std::string(text) +
                 "` does not decode to UTF-8 text: it must be the Base64 encoding of the signature file's content, "
                 "given as a string"};
  std::vector<std::string> lines;
  size_t begin = 0;
  // Each line is split on LF and loses one trailing CR. A final newline adds no empty line:
  // "a\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
  while (begin < content.size()) {
    size_t end = content.find('\n', begin);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    begin = end + 1;
  }
  return lines;
}

// One Base64 line of a key or signature file, of exactly `size` bytes.
std::optional<std::vector<uint8_t>> binary_line(std::string_view line, size_t size) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // Spaces and tabs around the line are trimmed first. Any decoded length other than `size` is
  // rejected, which is how each caller pins the layout.
  auto bytes = codec::base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

bool is_ed(const std::array<uint8_t, 2>& a) { return a[0] == 'E' && (a[1] == 'd' || a[1] == 'D'); }

std::string_view strip_leading_v(std::string_view s) {
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view text) {
  auto lines = file_lines(text);
  if (!lines) return lines.error();
  // The first line is the comment line and is not read. The second line must decode to 42 bytes: 2
  // algorithm, 8 key id and 32 key bytes, copied below in that order.
  if (lines->size() < 2) return Error{kInvalidEncoding};
  auto bin = binary_line((*lines)[1], 42);
  if (!bin) return Error{kInvalidEncoding};
  MinisignPublicKey key;
  std::copy_n(bin->begin(), 2, key.algorithm.begin());
  std::copy_n(bin->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bin->begin() + 10, 32, key.key.begin());
  if (!is_ed(key.algorithm)) return Error{kInvalidEncoding};
  return key;
}

Result<MinisignSignature> decode_signature(std::string_view text) {
  auto lines = file_lines(text);
  if (!lines) return lines.error();
  // Four lines are needed: the unread comment, a 74-byte line (2 algorithm, 8 key id, 64
  // signature), the trusted comment and the 64-byte global signature.
  if (lines->size() < 4) return Error{kInvalidEncoding};
  auto bin = binary_line((*lines)[1], 74);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!bin || !(*lines)[2].starts_with(kTrusted)) return Error{kInvalidEncoding};
  auto global = binary_line((*lines)[3], 64);
  if (!global) return Error{kInvalidEncoding};
  MinisignSignature sig;
  std::copy_n(bin->begin(), 2, sig.algorithm.begin());
  std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = (*lines)[2].substr(kTrusted.size());
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

SignatureVerifier::SignatureVerifier(std::string_view signature_text, std::string_view public_key_text) {
  auto key = decode_public_key(public_key_text);
  if (!key) {
    error_ = key.error();
    return;
  }
  auto sig = decode_signature(signature_text);
  if (!sig) {
    error_ = sig.error();
    return;
  }
  key_ = *key;
  signature_ = std::move(*sig);
  // Only exact letters count here, unlike in the key check. "ED" means the digest of the bytes is
  // verified; "Ed" means the bytes themselves are fed to the verifier.
  const bool prehashed = signature_.algorithm[0] == 'E' && signature_.algorithm[1] == 'D';
  const bool legacy = signature_.algorithm[0] == 'E' && signature_.algorithm[1] == 'd';
  if (!prehashed && !legacy) {
    error_ = Error{"This signature algorithm is not supported by this implementation"};
  } else if (signature_.key_id != key_.key_id) {
    error_ = Error{"The signature was created with a different key than the one provided"};
  } else if (prehashed) {
    prehash_.emplace();
  } else {
    legacy_.emplace(key_.key, signature_.signature);
  }
}

// After a constructor error neither checker exists, so pieces are ignored and finish() returns
// that error.
void SignatureVerifier::update(std::span<const uint8_t> piece) {
  if (prehash_) prehash_->update(piece);
  if (legacy_) legacy_->update(piece);
}

Result<std::string> SignatureVerifier::finish() {
  if (error_) return *error_;
  bool good = false;
  if (prehash_) {
    good = ed25519_verify(key_.key, prehash_->finish(), signature_.signature);
  } else if (legacy_) {
    good = legacy_->finish();
  }
  // The global signature is checked only after the file signature passes. It covers the 64
  // signature bytes followed by the trusted comment without its prefix, so any edit to the comment
  // fails here.
  if (good) {
    std::vector<uint8_t> global(signature_.signature.begin(), signature_.signature.end());
    global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
    good = ed25519_verify(key_.key, global, signature_.global_signature);
  }
  if (!good) return Error{"The signature verification failed"};
  return signature_.trusted_comment;
}

Result<std::string> verify_update_signature(std::span<const uint8_t> bytes, std::string_view signature_text,
                                            std::string_view public_key_text) {
  SignatureVerifier verifier(signature_text, public_key_text);
  verifier.update(bytes);
  return verifier.finish();
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view release_version,
                                  bool require_signed_version) {
  constexpr std::string_view kField = "version:";
  size_t begin = 0;
  for (;;) {
    // Fields are tab-separated, and the first one starting with "version:" decides. For example,
    // "timestamp:1\tversion:v0.9.0" against release "0.9.0" passes, because both parse as 0.9.0
    // once the v is stripped.
    size_t end = trusted_comment.find('\t', begin);
    std::string_view field = trusted_comment.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (field.starts_with(kField)) {
      const std::string_view signed_version = field.substr(kField.size());
      auto a = semver::parse(strip_leading_v(signed_version));
      auto b = semver::parse(strip_leading_v(release_version));
      // If either side is not valid semver, the raw texts must match exactly, v included.
      const bool same = a.ok() && b.ok() ? *a == *b : signed_version == release_version;
      if (same) return {};
      return Error{"The update was signed for version " + std::string(signed_version) +
                   " but the update endpoint announced version " + std::string(release_version) +
                   ". The endpoint response may have been tampered with to force installing a different release."};
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  if (require_signed_version)
    return Error{
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."};
  return {};
}

Result<void> update_signature_check(std::span<const uint8_t> bytes, std::string_view signature_text,
                                    std::string_view public_key_text, std::string_view release_version,
                                    bool require_signed_version) {
  auto comment = verify_update_signature(bytes, signature_text, public_key_text);
  if (!comment) return comment.error();
  return check_signed_version(*comment, release_version, require_signed_version);
}

}  // namespace skelvane::update
