/*
 * Tests the update signature code. It checks the BLAKE2b-512 hash against known digests and
 * against libgcrypt for many lengths and splits, and the parsing of minisign key and signature
 * texts. It also covers how the algorithm letters choose the signed message, the detection of
 * changed data, comments and keys, and the streaming SignatureVerifier against the one-call check.
 * Finally it covers the version rules read from the trusted comment. Fixtures are Base64 texts of
 * minisign files; edit_line changes the bytes of one line of such a file, and the result is
 * wrapped in Base64 again as the checks expect.
 */
#include "update/signature.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/codec/base64.h"
#include "update/crypto.h"
#include "update/tests/fixtures.h"

using namespace skelvane::update;
using namespace skelvane::update::testing;
using skelvane::codec::base64_decode;
using skelvane::codec::base64_encode;

namespace {

// The fixed start of a version mismatch error; the test appends the signed version and a space.
const std::string kBadVersionPrefix = "The update was signed for version ";

// Each line is returned without its newline, and a text ending in a newline gives no empty last
// entry; for example, "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}
// Appends a newline after every line, so join_lines(lines_of(t)) gives t back for a text that ends
// in a newline.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}
// Decodes one Base64 line, lets `edit` change the bytes, encodes it again.
template <class Edit>
std::string edit_line(const std::string& file, size_t index, Edit edit) {
  auto lines = lines_of(file);
  auto bytes = *base64_decode(lines[index]);
  edit(bytes);
  lines[index] = base64_encode(bytes);
  return join_lines(lines);
}

TEST(Blake2b, KnownDigests) {
  // RFC 7693, appendix A, and the empty message.
  const std::string abc = "abc";
  EXPECT_EQ(base64_encode(blake2b_512({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()})),
            "uoClP5gcTQ1qJ5e2nxL26UwhLxRoWsS3SxK7b9v/otF9h8U5Kqt5LcJS1d5FM8yVGNOKqNvxklq5I4bt1ACZIw==");
  EXPECT_EQ(base64_encode(blake2b_512({})),
            "eGoC90IBWQPGxv2FJVLScpEvR0DhWEdhiobiF/cfVBnSXhAxr+5YUxOJZESTTrBLkDpoWxRIt1XVb3Aa/pvizg==");
}

TEST(Blake2b, SameAsTheCryptoLibraryForAnySplit) {
  // Block edges are where a streaming hash goes wrong: every length around
  // them, fed whole and in random pieces, against libgcrypt's BLAKE2b-512.
  ensure_crypto_ready();
  // A fixed seed keeps the data and the piece sizes the same on every run.
  std::mt19937 random(7);
  std::vector<uint8_t> data(1200);
  for (auto& b : data) b = uint8_t(random());
  // Covers every length from 0 to 300, including the 128- and 256-byte block edges, then every
  // 37th length up to 1188.
  for (size_t n = 0; n <= data.size(); n += n < 300 ? 1 : 37) {
    SCOPED_TRACE(n);
    std::array<uint8_t, 64> expected;
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, expected.data(), data.data(), n);
    EXPECT_EQ(blake2b_512({data.data(), n}), expected);
    Blake2b512 pieces;
    for (size_t at = 0; at < n;) {
      // About a third of the pieces are one full 128-byte block; the rest are 0 to 299 bytes, cut
      // short at n. A zero-length piece does not advance at.
      const size_t piece = std::min<size_t>(n - at, random() % 3 == 0 ? 128 : random() % 300);
      pieces.update({data.data() + at, piece});
      at += piece;
    }
    EXPECT_EQ(pieces.finish(), expected);
  }
}

TEST(Signature, MinisignSignaturesVerify) {
  const auto payload = fixture_bytes("payload.bin");
  const auto key = fixture_base64("a.pub");
  struct Case {
    const char* sig;
    const char* version;
    const char* comment;
  } cases[] = {
      {"prehashed.minisig", "0.9.0", "timestamp:1700000000\tversion:0.9.0"},
      {"legacy.minisig", "0.9.0", "timestamp:1700000000\tversion:0.9.0"},
      {"noversion.minisig", "0.9.0", "timestamp:1700000000\tfile:payload.bin"},
      {"vversion.minisig", "0.9.0+build.7", "version:v0.9.0+build.7"},
  };
  // Each fixture is checked twice. verify_update_signature must return the exact trusted comment,
  // and update_signature_check must also match the announced version without requiring one, which
  // lets noversion pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    auto comment = verify_update_signature(payload, fixture_base64(c.sig), key);
    ASSERT_TRUE(comment.ok()) << comment.message();
    EXPECT_EQ(*comment, c.comment);
    auto full = update_signature_check(payload, fixture_base64(c.sig), key, c.version, false);
    EXPECT_TRUE(full.ok()) << full.message();
  }
  // Zero bytes verify like any other data.
  EXPECT_TRUE(update_signature_check({}, fixture_base64("empty.minisig"), key, "0.9.0", true).ok());
  auto sig_file = fixture_text("prehashed.minisig");
  EXPECT_EQ(lines_of(sig_file)[1].substr(0, 2), "RU");  // "ED" after Base64
}

TEST(Signature, AlgorithmLettersChooseTheSignedMessage) {
  const auto payload = fixture_bytes("payload.bin");
  const auto key = fixture_base64("a.pub");
  // A public key that says "ED" is the same key.
  auto key_ed = edit_line(fixture_text("a.pub"), 1, [](auto& b) { b[1] = 'D'; });
  EXPECT_TRUE(verify_update_signature(payload, fixture_base64("prehashed.minisig"), base64_encode(key_ed)).ok());
  // The letters of the signature decide what was signed: swapping them makes
  // the check use the other message, which then does not verify.
  for (const char* sig : {"prehashed.minisig", "legacy.minisig"}) {
    // Toggles the second letter between D and d, which turns one form into the other. The check
    // then hashes the payload the other way and fails.
    auto swapped = edit_line(fixture_text(sig), 1, [](auto& b) { b[1] = b[1] == 'D' ? 'd' : 'D'; });
    EXPECT_EQ(verify_update_signature(payload, base64_encode(swapped), key).message(),
              "The signature verification failed")
        << sig;
  }
  // Letters other than the two accepted pairs are refused as unsupported before any verification;
  // the last case is two zero bytes.
  for (const char* letters : {"Ee", "ed", "XD", "\0\0"}) {
    auto other = edit_line(fixture_text("prehashed.minisig"), 1, [&](auto& b) {
      b[0] = uint8_t(letters[0]);
      b[1] = uint8_t(letters[1]);
    });
    EXPECT_EQ(verify_update_signature(payload, base64_encode(other), key).message(),
              "This signature algorithm is not supported by this implementation");
  }
  // In the key, a changed first letter makes the key text invalid rather than unsupported.
  auto bad_key = edit_line(fixture_text("a.pub"), 1, [](auto& b) { b[0] = 'X'; });
  EXPECT_EQ(verify_update_signature(payload, fixture_base64("prehashed.minisig"), base64_encode(bad_key)).message(),
            "Invalid encoding in minisign data");
}

TEST(Signature, TamperingIsCaught) {
  const auto payload = fixture_bytes("payload.bin");
  const auto key = fixture_base64("a.pub");
  const auto prehashed = fixture_text("prehashed.minisig");
  const std::string failed = "The signature verification failed";

  for (const char* sig : {"prehashed.minisig", "legacy.minisig"}) {
    // Flips the low bit of the first, middle and last payload byte.
    for (size_t at : {size_t(0), payload.size() / 2, payload.size() - 1}) {
      auto changed = payload;
      changed[at] ^= 0x01;
      EXPECT_EQ(verify_update_signature(changed, fixture_base64(sig), key).message(), failed) << sig << " " << at;
    }
    auto shorter = payload;
    shorter.pop_back();
    EXPECT_EQ(verify_update_signature(shorter, fixture_base64(sig), key).message(), failed) << sig;
  }
  // A changed signature byte, a changed trusted comment, a changed global signature.
  auto sig_byte = edit_line(prehashed, 1, [](auto& b) { b[40] ^= 0x80; });
  EXPECT_EQ(verify_update_signature(payload, base64_encode(sig_byte), key).message(), failed);
  auto lines = lines_of(prehashed);
  // The global signature covers the trusted comment, so changing the version in it breaks
  // verification.
  lines[2] = "trusted comment: timestamp:1700000000\tversion:0.9.1";
  EXPECT_EQ(verify_update_signature(payload, base64_encode(join_lines(lines)), key).message(), failed);
  auto global = edit_line(prehashed, 3, [](auto& b) { b[0] ^= 1; });
  EXPECT_EQ(verify_update_signature(payload, base64_encode(global), key).message(), failed);

  // Another key: its id differs. The same id with other key bytes: no verification.
  EXPECT_EQ(verify_update_signature(payload, fixture_base64("otherkey.minisig"), key).message(),
            "The signature was created with a different key than the one provided");
  // Copies the eight key-id bytes (offsets 2 to 9) of a.pub into b.pub. The id check then passes,
  // and the Ed25519 check itself has to fail.
  auto other_bytes = edit_line(fixture_text("b.pub"), 1, [&](auto& b) {
    auto a = *base64_decode(lines_of(fixture_text("a.pub"))[1]);
    std::copy(a.begin() + 2, a.begin() + 10, b.begin() + 2);
  });
  EXPECT_EQ(verify_update_signature(payload, fixture_base64("prehashed.minisig"), base64_encode(other_bytes)).message(),
            failed);
}

// The verifier fed piece by piece agrees with the one-call check, for both
// forms, whatever the pieces; a change in any piece is caught.
TEST(Signature, PiecesVerifyLikeTheWhole) {
  const auto payload = fixture_bytes("payload.bin");
  const auto key = fixture_base64("a.pub");
  // Cuts bytes into step-sized pieces, the last one shorter, and feeds them in order.
  auto feed = [&](const std::vector<uint8_t>& bytes, const std::string& sig, size_t step) {
    SignatureVerifier verifier(sig, key);
    for (size_t at = 0; at < bytes.size(); at += step)
      verifier.update(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
    return verifier.finish();
  };
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    const auto sig = fixture_base64(name);
    // One byte at a time, an odd step, a large step, and the whole payload in a single update.
    for (size_t step : {size_t(1), size_t(7), size_t(16384), payload.size()}) {
      auto whole = verify_update_signature(payload, sig, key);
      auto pieces = feed(payload, sig, step);
      ASSERT_TRUE(pieces.ok()) << name << " " << step << ": " << pieces.message();
      // The streamed result must be the same trusted comment that the one-call check returns.
      EXPECT_EQ(*pieces, *whole);
    }
    auto changed = payload;
    changed[payload.size() - 3] ^= 0x20;
    EXPECT_EQ(feed(changed, sig, 4096).message(), "The signature verification failed") << name;
  }
  // The texts are read up front; their errors come at the end all the same.
  EXPECT_EQ(feed(payload, fixture_base64("otherkey.minisig"), 4096).message(),
            "The signature was created with a different key than the one provided");
  // The Base64 of "x" decodes to a single line with no newline, which is not a signature file.
  EXPECT_EQ(feed(payload, base64_encode("x"), 4096).message(), "Invalid encoding in minisign data");
}

TEST(Signature, MalformedKeyAndSignatureTexts) {
  const auto payload = fixture_bytes("payload.bin");
  const auto key = fixture_base64("a.pub");
  const auto sig = fixture_base64("prehashed.minisig");
  const auto sig_lines = lines_of(fixture_text("prehashed.minisig"));
  const std::string invalid = "Invalid encoding in minisign data";

  // Base64 errors come back with the decoder's own text, and minisign layout errors as the shared
  // invalid message. The signature-length case leaves its message unchecked.
  struct Case {
    const char* what;
    std::string key, sig, message;
  } cases[] = {
      {"bad symbol in key", "a!" + key.substr(2), sig, "Invalid symbol 33, offset 1."},
      {"bad length of signature", key, sig.substr(0, sig.size() - 3) + "A", ""},
      {"missing padding", key,
       "QUJD"
       "RA",
       "Invalid padding"},
      {"one symbol over", key, "QUJDR", "Invalid input length: 5"},
      {"last symbol with spare bits", key, "QUJDRB==", "Invalid last symbol 66, offset 5."},
      {"key of one line", base64_encode(std::string("untrusted comment: only\n")), sig, invalid},
      {"key line of wrong length", base64_encode("c\n" + base64_encode(std::string(41, 'E')) + "\n"), sig, invalid},
      {"key line not Base64", base64_encode(std::string("c\n!!!!\n")), sig, invalid},
      {"signature of three lines", key, base64_encode(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
       invalid},
      {"no trusted comment prefix", key,
       base64_encode(join_lines({sig_lines[0], sig_lines[1], "trusted: x", sig_lines[3]})), invalid},
      {"signature line of wrong length", key,
       base64_encode(join_lines({sig_lines[0], base64_encode(std::string(73, 'E')), sig_lines[2], sig_lines[3]})),
       invalid},
      {"global signature not Base64", key, base64_encode(join_lines({sig_lines[0], sig_lines[1], sig_lines[2], "*"})),
       invalid},
      {"empty key", "", sig, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = verify_update_signature(payload, c.sig, c.key);
    ASSERT_FALSE(r.ok());
    // An empty expected message checks only that the call failed.
    if (!c.message.empty()) {
      EXPECT_EQ(r.message(), c.message);
    }
  }
  // Decoded bytes that are not UTF-8 name the text and what it must be.
  const std::string not_utf8 = base64_encode(std::string("\xFF\xFE\n"));
  auto r = verify_update_signature(payload, not_utf8, key);
  ASSERT_FALSE(r.ok());
  // The message quotes the whole offending argument in backquotes.
  EXPECT_NE(r.message().find("`" + not_utf8 + "`"), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("Base64 encoding of the signature file's content, given as a string"), std::string::npos);
  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (auto& l : sig_lines) crlf += l + "\r\n";
  EXPECT_TRUE(verify_update_signature(payload, base64_encode(crlf), key).ok());
}

TEST(SignedVersion, TrustedCommentFields) {
  const std::string mismatch_tail =
      ". The endpoint response may have been tampered with to force installing a different release.";
  const std::string missing =
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
      "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  // An empty error means the check must pass.
  struct Case {
    std::string comment, release;
    bool require;
    std::string error;  // empty: passes
  } cases[] = {
      {"timestamp:1\tversion:0.9.0", "0.9.0", false, ""},
      {"timestamp:1\tversion:0.9.0", "0.9.1", false,
       "The update was signed for version 0.9.0 but the update endpoint announced version 0.9.1" + mismatch_tail},
      {"version:v0.9.0", "0.9.0", true, ""},
      {"version:vv0.9.0", "v0.9.0", false, ""},
      {"version:0.9.0+b.1", "0.9.0+b.2", false,
       "The update was signed for version 0.9.0+b.1 but the update endpoint announced version 0.9.0+b.2" +
           mismatch_tail},
      {"version:0.9.0-rc.1", "0.9.0", false,
       "The update was signed for version 0.9.0-rc.1 but the update endpoint announced version 0.9.0" + mismatch_tail},
      {"version:nightly", "nightly", false, ""},
      {"version:nightly", "0.9.0", false,
       "The update was signed for version nightly but the update endpoint announced version 0.9.0" + mismatch_tail},
      {"version:", "0.9.0", false,
       "The update was signed for version  but the update endpoint announced version 0.9.0" + mismatch_tail},
      {"version:0.9.0\tversion:1.0.0", "0.9.0", false, ""},  // the first field decides
      {"timestamp:1\tfile:x", "0.9.0", false, ""},
      {"timestamp:1\tfile:x", "0.9.0", true, missing},
      {"", "0.9.0", true, missing},
      {"timestamp:1 version:0.9.1", "0.9.0", true, missing},  // not a field of its own
      {"Version:0.9.1", "0.9.0", false, ""},
  };
  for (const auto& c : cases) {
    // The cases show these rules: the version field is found only as a tab-separated field named
    // exactly version, and the first one decides. A single leading v is ignored. Build and
    // prerelease parts must match exactly, and an empty value is compared as written. A missing
    // field fails only when require is set.
    auto r = check_signed_version(c.comment, c.release, c.require);
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.error) << c.comment;
  }
  // The same through a real signature: version:0.9.0 passes for 0.9.0 only.
  const auto payload = fixture_bytes("payload.bin");
  auto ok =
      update_signature_check(payload, fixture_base64("prehashed.minisig"), fixture_base64("a.pub"), "0.9.0", true);
  EXPECT_TRUE(ok.ok()) << ok.message();
  auto bad =
      update_signature_check(payload, fixture_base64("prehashed.minisig"), fixture_base64("a.pub"), "0.9.1", false);
  // prehashed.minisig is signed for 0.9.0, so announcing 0.9.1 fails even with require off.
  EXPECT_TRUE(bad.message().starts_with(kBadVersionPrefix + "0.9.0 ")) << bad.message();
  EXPECT_EQ(update_signature_check(payload, fixture_base64("noversion.minisig"), fixture_base64("a.pub"), "0.9.0", true)
                .message(),
            missing);
}

}  // namespace
