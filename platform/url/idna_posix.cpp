/*
 * Provides the system conversions through ICU's UTS #46 API. Two converters, each opened once on
 * first use and then shared, both use nontransitional processing with the bidi and ContextJ
 * checks, and the strict one adds the STD3 rules. platform_to_ascii picks one by strict and masks
 * the errors that the lenient mode accepts. platform_to_unicode always uses the lenient converter
 * and falls back to the input as given.
 */
#include <unicode/uidna.h>

#include "platform/url/idna_system.h"
#include "platform/url/internal.h"

namespace skelvane::url::detail {
namespace {

// Function-local statics are initialized once and thread-safely; if opening fails, the pointer
// stays null for every later call.
const UIDNA* icu_idna(bool strict) {
  static const UIDNA* lenient = [] {
    UErrorCode e = U_ZERO_ERROR;
    return uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &e);
  }();
  static const UIDNA* strict_idna = [] {
    UErrorCode e = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                           &e);
  }();
  return strict ? strict_idna : lenient;
}

}  // namespace

bool platform_to_ascii(std::string_view domain, bool strict, std::string& out) {
  const UIDNA* idna = icu_idna(strict);
  if (idna == nullptr) return false;
  // Errors that only the options CheckHyphens and VerifyDnsLength raise.
  const uint32_t ignored =
      strict ? 0u
             : (UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
  // Twice the input plus 16 bytes covers most results. On overflow ICU reports the needed length,
  // and the loop tries once more with that size plus one.
  std::string buffer(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
                                             static_cast<int32_t>(buffer.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      buffer.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return false;
    // In lenient mode a domain with an empty label or a 64-byte label still converts, because
    // those bits are masked; strict mode masks nothing.
    if ((info.errors & ~ignored) != 0) return false;
    out.append(buffer.data(), static_cast<size_t>(n));
    return true;
  }
  // Reached only when the second attempt overflows too.
  return false;
}

std::string platform_to_unicode(std::string_view domain) {
  const UIDNA* idna = icu_idna(false);
  if (idna == nullptr) return std::string(domain);
  // There is only one attempt: a longer result overflows, which counts as failure and returns the
  // input. The bits in info are not checked.
  std::string buffer(domain.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
                                            static_cast<int32_t>(buffer.size()), &info, &err);
  if (U_FAILURE(err)) return std::string(domain);
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace skelvane::url::detail
