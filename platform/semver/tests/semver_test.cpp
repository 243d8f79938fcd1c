/*
 * Tests semver parsing, printing and ordering against a shared JSON data file and against fixed
 * cases written here. The data file is read once through cases() and shared by every data-driven
 * test. expect_fields checks each parsed field against the data and that printing gives back the
 * exact input text. The ordering tests check each comparator against listed orders, and across all
 * valid versions they check antisymmetry, that compare_with_build is zero exactly when == holds,
 * and that it agrees with compare_precedence whenever precedence alone decides. Error tests pin
 * the exact message text, including byte offsets.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testing/support/testsupport.h"

namespace skelvane::semver {
namespace {

// A failed parse is recorded as a test failure, but a default Version (0.0.0 with no identifiers)
// is still returned so the calling test keeps running instead of stopping.
Version must_parse(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.message());
  return v.ok() ? std::move(v).value() : Version{};
}

// Rebuilds the dotted form from a list of identifiers so it can be compared with the data's
// strings; for example {"rc", "1"} gives "rc.1", and an empty list gives "".
std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ".") + id;
  return out;
}

// The comparators only promise a sign, so their results are collapsed to -1, 0 or 1 before
// comparing; for example -7 gives 0 - 1 = -1.
int sign(int c) { return (c > 0) - (c < 0); }

// The static local reads and parses the file on the first call only, and every test shares it.
// nlohmann::json::parse in its default form throws on malformed text.
const nlohmann::json& cases() {
  static const nlohmann::json data =
      nlohmann::json::parse(testing::read_file(testing::testdata_path("semver/cases.json")));
  return data;
}

// The one valid case whose numbers exceed 64 bits.
constexpr std::string_view kHuge = "99999999999999999999999.999999999999999999.99999999999999999";

// The numbers are compared as decimal strings because the data holds them as strings. The last
// check requires to_string to reproduce the input byte for byte.
void expect_fields(const nlohmann::json& c) {
  const std::string text = c.at("version");
  if (text == kHuge) return;  // see TooLargeNumbersAreRejected
  auto v = parse(text);
  // A fatal assertion here leaves only this helper, so the remaining cases in the caller's loop
  // are still checked.
  ASSERT_TRUE(v.ok()) << text << ": " << v.message();
  EXPECT_EQ(std::to_string(v->major), c.at("major").get<std::string>()) << text;
  EXPECT_EQ(std::to_string(v->minor), c.at("minor").get<std::string>()) << text;
  EXPECT_EQ(std::to_string(v->patch), c.at("patch").get<std::string>()) << text;
  EXPECT_EQ(join(v->pre), c.at("prerelease").get<std::string>()) << text;
  EXPECT_EQ(join(v->build), c.at("build").get<std::string>()) << text;
  EXPECT_EQ(v->to_string(), text);
}

TEST(SemverData, ValidVersionsParseIntoTheirFields) {
  for (const auto& c : cases().at("valid")) expect_fields(c);
  for (const auto& c : cases().at("spec_examples_valid")) expect_fields(c);
}

// Every entry in both lists must fail, and each rejection must carry a non-empty message.
TEST(SemverData, InvalidVersionsAreRejected) {
  for (const char* list : {"invalid", "extra_invalid"}) {
    for (const auto& c : cases().at(list)) {
      const std::string text = c;
      auto v = parse(text);
      EXPECT_FALSE(v.ok()) << list << ": " << text << " parsed as " << v->to_string();
      if (!v.ok()) {
        EXPECT_FALSE(v.message().empty());
      }
    }
  }
}

// The message must match exactly: it quotes the rejected digits and the largest uint64_t value.
TEST(SemverData, TooLargeNumbersAreRejected) {
  // The data holds a version with numbers past 64 bits; this parser keeps
  // numbers in 64 bits and says so instead of wrapping.
  auto v = parse(kHuge);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.message(),
            "major version number 99999999999999999999999 is larger than the largest "
            "supported value 18446744073709551615");
}

// Every pair in a chain is compared, not just neighbours, so the order is also checked across the
// whole chain. For a chain of three, pair (0, 2) must give -1, (2, 0) must give 1, and each
// version against itself must give 0. Both comparators are expected to give the same sign for each
// pair.
TEST(SemverData, PrecedenceChainsIncreaseStrictly) {
  for (const auto& chain : cases().at("precedence_chains")) {
    std::vector<Version> vs;
    for (const auto& t : chain) vs.push_back(must_parse(t.get<std::string>()));
    for (std::size_t i = 0; i < vs.size(); ++i) {
      for (std::size_t j = 0; j < vs.size(); ++j) {
        const int expected = i < j ? -1 : i > j ? 1 : 0;
        EXPECT_EQ(sign(compare_precedence(vs[i], vs[j])), expected) << vs[i].to_string() << " vs " << vs[j].to_string();
        EXPECT_EQ(sign(compare_with_build(vs[i], vs[j])), expected) << vs[i].to_string() << " vs " << vs[j].to_string();
      }
    }
  }
}

// Element 0 of each pair carries build metadata and element 1 is the same version without it.
// Precedence ties, yet the two are unequal, and the one that has metadata sorts above the one that
// has none.
TEST(SemverData, BuildMetadataIsIgnoredForPrecedenceButNotForEquality) {
  for (const auto& pair : cases().at("equal_precedence_build")) {
    const Version with = must_parse(pair.at(0).get<std::string>());
    const Version without = must_parse(pair.at(1).get<std::string>());
    EXPECT_EQ(compare_precedence(with, without), 0) << with.to_string();
    EXPECT_FALSE(with == without) << with.to_string();
    EXPECT_GT(compare_with_build(with, without), 0) << with.to_string();
    EXPECT_LT(compare_with_build(without, with), 0) << with.to_string();
  }
}

// kHuge is skipped because it cannot be parsed. The loop compares every version with every other
// one, itself included, so the diagonal checks that compare_with_build(a, a) is 0.
TEST(SemverData, OrderIsConsistentAcrossAllValidVersions) {
  std::vector<Version> vs;
  for (const char* list : {"valid", "spec_examples_valid"}) {
    for (const auto& c : cases().at(list)) {
      if (c.at("version") != kHuge) vs.push_back(must_parse(c.at("version").get<std::string>()));
    }
  }
  for (const auto& a : vs) {
    for (const auto& b : vs) {
      EXPECT_EQ(sign(compare_precedence(a, b)), -sign(compare_precedence(b, a)));
      EXPECT_EQ(sign(compare_with_build(a, b)), -sign(compare_with_build(b, a)));
      EXPECT_EQ(compare_with_build(a, b) == 0, a == b) << a.to_string() << " " << b.to_string();
      if (compare_precedence(a, b) != 0) {
        EXPECT_EQ(sign(compare_with_build(a, b)), sign(compare_precedence(a, b)));
      }
    }
  }
}

// A pair where lower must sort strictly before higher.
struct OrderCase {
  std::string lower;
  std::string higher;
};

// Each pair is checked in both directions. The last three pairs cover build-order rules: "build" <
// "build.1" because a shorter prefix sorts first, numeric "9" < alphanumeric "a", and "01" < "1"
// because equal numeric values then fall back to their text.
TEST(SemverOrder, UpdateCheckExamples) {
  // Release versions that an update check weighs against the client's 0.8.3.
  const std::vector<OrderCase> newer = {
      {"0.8.3", "0.9.0-beta.1"},
      {"0.8.3-beta", "0.8.3"},
      {"0.8.3", "0.8.3+build.2"},
      {"0.8.3", "0.8.10"},
      {"0.8.3", "0.9.0"},
      {"0.8.3+build.2", "0.8.3+build.10"},
      {"0.8.3+build", "0.8.3+build.1"},
      {"0.8.3+9", "0.8.3+a"},
      {"0.8.3+01", "0.8.3+1"},
  };
  for (const auto& c : newer) {
    const Version lo = must_parse(c.lower);
    const Version hi = must_parse(c.higher);
    EXPECT_LT(compare_with_build(lo, hi), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare_with_build(hi, lo), 0) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(compare_with_build(must_parse("0.8.3"), must_parse("0.8.3")), 0);
  EXPECT_EQ(compare_precedence(must_parse("0.8.3+build.2"), must_parse("0.8.3")), 0);
  EXPECT_GT(compare_precedence(must_parse("0.8.3"), must_parse("0.8.3-beta")), 0);
}

// The last four cases need comparison by value past 64 bits: ...615 < ...616, and twenty-three
// nines < a one followed by twenty-three zeros. Any numeric identifier, however large, still sorts
// below an alphanumeric one such as "0a". The final case checks the top of the major range.
TEST(SemverOrder, PreReleaseIdentifiers) {
  const std::vector<OrderCase> cases = {
      {"1.0.0-2", "1.0.0-10"},   // numeric by value, not by text
      {"1.0.0-999", "1.0.0-a"},  // numeric below alphanumeric
      {"1.0.0-A", "1.0.0-a"},    // ASCII order
      {"1.0.0-alpha-1", "1.0.0-alpha1"},
      {"1.0.0-a", "1.0.0-a.0"},  // a shorter prefix first
      // Numeric identifiers past 64 bits still compare by value.
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"},
      {"1.0.0-100000000000000000000000", "1.0.0-0a"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(compare_precedence(must_parse(c.lower), must_parse(c.higher)), 0) << c.lower << " < " << c.higher;
  }
}

// The largest uint64_t value must be accepted in each field and printed back unchanged. The
// Version comparisons use the defaulted ==, so both identifier lists must match too, and "02" in
// build metadata stays text.
TEST(SemverParse, NumbersUpToSixtyFourBits) {
  const Version v = must_parse("18446744073709551615.18446744073709551615.18446744073709551615");
  EXPECT_EQ(v.major, UINT64_MAX);
  EXPECT_EQ(v.minor, UINT64_MAX);
  EXPECT_EQ(v.patch, UINT64_MAX);
  EXPECT_EQ(v.to_string(), "18446744073709551615.18446744073709551615.18446744073709551615");
  EXPECT_EQ(must_parse("0.8.3"), (Version{0, 8, 3, {}, {}}));
  EXPECT_EQ(must_parse("1.2.3-rc.1+b.02"), (Version{1, 2, 3, {"rc", "1"}, {"b", "02"}}));
}

// An input paired with the exact message parse must give for it.
struct ErrorCase {
  std::string text;
  std::string message;
};

// Offsets count bytes from 0. For example, in "1.2.3-a..b" the empty identifier starts at the
// second dot, offset 8. Non-ASCII and control bytes are shown in hex. The embedded-NUL input is
// built with an explicit length so the string is not cut at the NUL.
TEST(SemverParse, ErrorTexts) {
  const std::vector<ErrorCase> cases = {
      {"", "empty string, expected a semantic version"},
      {"v0.8.3", "unexpected 'v' at offset 0 while parsing major version number"},
      {"1", "unexpected end of input after major version number, expected '.'"},
      {"1.2", "unexpected end of input after minor version number, expected '.'"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1.2.3 ", "unexpected byte 0x20 at offset 5 after patch version number"},
      {"01.1.1", "invalid leading zero in major version number at offset 0"},
      {"1.1.01", "invalid leading zero in patch version number at offset 4"},
      {"1.2.3-0123", "invalid leading zero in pre-release identifier at offset 6"},
      {"1.2.3-", "empty pre-release identifier at offset 6"},
      {"1.2.3-a..b", "empty pre-release identifier at offset 8"},
      {"1.2.3-a_b", "unexpected '_' at offset 7 after pre-release identifier"},
      {"1.2.3+", "empty build metadata identifier at offset 6"},
      {"1.2.3+a+b", "unexpected '+' at offset 7 after build metadata identifier"},
      {"0.0.18446744073709551616",
       "patch version number 18446744073709551616 is larger than the largest supported value "
       "18446744073709551615"},
      {std::string("1.2.3-\xC3\xA9"), "unexpected byte 0xC3 at offset 6 while parsing pre-release identifier"},
      {std::string("1.2.3\0", 6), "unexpected byte 0x00 at offset 5 after patch version number"},
  };
  // ASSERT_FALSE ends the test at the first input that parses, before its message is compared.
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace skelvane::semver
