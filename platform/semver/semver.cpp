/*
 * Parses semantic-version text into a Version and orders versions. Parser walks the text once with
 * a single offset: major, minor and patch split by dots, then an optional "-" pre-release list, an
 * optional "+" build list, and nothing after. Each failure returns an Error naming the offset and
 * the part being read. compare_precedence ranks by the three numbers and then the pre-release
 * list, ignoring build, and compare_with_build breaks its ties by the build list. to_string writes
 * an accepted text back unchanged, since numbers carry no leading zeros and identifiers are kept
 * as written.
 */
#include "platform/semver/semver.h"

#include <limits>
#include <optional>

#include "platform/common/ascii.h"

namespace skelvane::semver {
namespace {

bool is_digit(char c) { return is_ascii_digit(static_cast<unsigned char>(c)); }

bool is_identifier_char(char c) { return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-'; }

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Printable ASCII other than space is quoted; anything else, space included, is named by hex, as
  // in "byte 0x20".
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Version> run() {
    if (s_.empty()) return Error{"empty string, expected a semantic version"};
    Version v;
    if (auto e = number("major version number", v.major)) return *e;
    if (auto e = expect('.', "major version number")) return *e;
    if (auto e = number("minor version number", v.minor)) return *e;
    if (auto e = expect('.', "minor version number")) return *e;
    if (auto e = number("patch version number", v.patch)) return *e;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      ++pos_;
      if (auto e = identifiers("pre-release identifier", true, v.pre)) return *e;
    }
    if (pos_ < s_.size() && s_[pos_] == '+') {
      ++pos_;
      if (auto e = identifiers("build metadata identifier", false, v.build)) return *e;
    }
    // Leftover text is reported after the last part read: "1.2.3-a+b!" gives "unexpected '!' at
    // offset 9 after build metadata identifier".
    if (pos_ < s_.size()) {
      return Error{"unexpected " + describe(s_[pos_]) + " at offset " + std::to_string(pos_) + " after " +
                   (v.build.empty() ? v.pre.empty() ? "patch version number" : "pre-release identifier"
                                    : "build metadata identifier")};
    }
    return v;
  }

 private:
  using MaybeError = std::optional<Error>;

  MaybeError unexpected(const char* what) const {
    if (pos_ >= s_.size()) return Error{std::string("unexpected end of input while parsing ") + what};
    return Error{"unexpected " + describe(s_[pos_]) + " at offset " + std::to_string(pos_) + " while parsing " + what};
  }

  MaybeError expect(char c, const char* after) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return std::nullopt;
    }
    if (pos_ >= s_.size()) {
      return Error{std::string("unexpected end of input after ") + after + ", expected '" + c + "'"};
    }
    return Error{"unexpected " + describe(s_[pos_]) + " at offset " + std::to_string(pos_) + " after " + after +
                 ", expected '" + c + "'"};
  }

  MaybeError number(const char* what, uint64_t& out) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    if (pos_ == start) return unexpected(what);
    const std::string_view digits = s_.substr(start, pos_ - start);
    // The leading-zero test comes before any value is built, so "00" is refused for its zero while
    // "0" alone is accepted.
    if (digits.size() > 1 && digits[0] == '0') {
      return Error{std::string("invalid leading zero in ") + what + " at offset " + std::to_string(start)};
    }
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : digits) {
      const auto d = static_cast<uint64_t>(c - '0');
      // Refuses before value * 10 + d could pass the uint64_t maximum. For "18446744073709551616"
      // the last step has value 1844674407370955161 and d 6, above (max - 6) / 10 =
      // 1844674407370955160, while a final 5 passes and gives the maximum itself.
      if (value > (kMax - d) / 10) {
        return Error{std::string(what) + " " + std::string(digits) +
                     " is larger than the largest supported value 18446744073709551615"};
      }
      value = value * 10 + d;
    }
    out = value;
    return std::nullopt;
  }

  MaybeError identifiers(const char* what, bool numeric_without_leading_zero, std::vector<std::string>& out) {
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && is_identifier_char(s_[pos_])) ++pos_;
      // With no identifier character here, end of text, "." or "+" means an empty identifier
      // ("1.2.3-" gives "empty pre-release identifier at offset 6"); any other character is
      // reported as unexpected.
      if (pos_ == start) {
        if (pos_ < s_.size() && s_[pos_] != '.' && s_[pos_] != '+') return unexpected(what);
        return Error{std::string("empty ") + what + " at offset " + std::to_string(start)};
      }
      const std::string_view id = s_.substr(start, pos_ - start);
      // Only all-digit pre-release identifiers refuse a leading zero: "0a" is accepted, and build
      // identifiers such as "007" are kept as written.
      if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return Error{std::string("invalid leading zero in ") + what + " at offset " + std::to_string(start)};
      }
      out.emplace_back(id);
      // A dot always needs another identifier after it; anything else ends the list and is left
      // for run to judge.
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return std::nullopt;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

int compare_numbers(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Numeric identifiers of any length, by value: leading zeros dropped, then the
// longer is larger, then digit by digit.
int compare_digit_strings(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    std::size_t k = 0;
    while (k + 1 < s.size() && s[k] == '0') ++k;
    return s.substr(k);
  };
  const std::string_view x = strip(a);
  const std::string_view y = strip(b);
  // Comparing digit texts needs no conversion, so identifiers longer than uint64_t allows still
  // order: "007" against "10" compares "7" with "10", and the shorter is lower.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return compare_text(x, y);
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    if (int c = compare_digit_strings(a, b)) return c;
    // Equal values then fall back to text order, so build "01" ranks below "1".
    return compare_text(a, b);  // equal values spelled differently (build only)
  }
  // A numeric identifier ranks below any alphanumeric one.
  if (an != bn) return an ? -1 : 1;
  return compare_text(a, b);
}

int compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (int c = compare_identifier(a[k], b[k])) return c;
  }
  // When one list is a prefix of the other the shorter ranks lower: "alpha" below "alpha.1", and
  // under compare_with_build a version without build below the same version with one.
  return compare_numbers(a.size(), b.size());
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k != 0) out += '.';
    out += ids[k];
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

int compare_precedence(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A release outranks every pre-release of it.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return compare_identifier_lists(a.pre, b.pre);
}

int compare_with_build(const Version& a, const Version& b) {
  if (int c = compare_precedence(a, b)) return c;
  // Pre-release lists of equal precedence are equal texts: numeric ones
  // carry no leading zeros, so equal value means equal spelling.
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace skelvane::semver
