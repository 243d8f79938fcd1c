// The regular-expression engine against V8: random expressions of the
// engine's dialect with inputs, and the groups V8 gave for each
// (testdata/v8regexp, with how they were made).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/urlpattern/internal.h"
#include "testing/support/testsupport.h"

namespace {

namespace d = skelvane::urlpattern::detail;
using nlohmann::json;

// Each case is a JSON array: [0] the expression source, [1] a boolean passed as compile's second
// argument, [2] the input, and [3] null for no match or one entry per group.
TEST(RegexEngine, MatchesAsV8Does) {
  const json cases = json::parse(skelvane::testing::read_file(skelvane::testing::testdata_path("v8regexp/cases.json")));
  // Stops an empty case file from passing with nothing checked.
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    const std::string source = c[0].get<std::string>();
    const std::string input = c[2].get<std::string>();
    auto re = d::Regex::compile(source, c[1].get<bool>());
    ASSERT_TRUE(re.ok()) << source << ": " << re.message();
    d::MatchStats stats;
    const auto got = re->match(input, &stats);
    // Every case must finish without exhausting the engine, so a cut-off match cannot pass as an
    // agreeing result.
    EXPECT_FALSE(stats.exhausted) << source;
    ASSERT_EQ(got.has_value(), !c[3].is_null()) << source << " vs \"" << input << "\"";
    if (!got) continue;
    ASSERT_EQ(got->size(), c[3].size()) << source;
    for (std::size_t g = 0; g < got->size(); ++g) {
      const json& want = c[3][g];
      const auto& span = (*got)[g];
      // A null entry means the group took no part, which must be an empty optional; [0, 0] instead
      // is an empty capture at offset 0.
      if (want.is_null()) {
        EXPECT_FALSE(span.has_value()) << source << " vs \"" << input << "\" group " << g;
      } else {
        ASSERT_TRUE(span.has_value()) << source << " vs \"" << input << "\" group " << g;
        // Each expected span is a [begin, length] pair of offsets into the input.
        EXPECT_EQ(span->begin, want[0].get<std::size_t>()) << source << " vs \"" << input << "\" group " << g;
        EXPECT_EQ(span->length, want[1].get<std::size_t>()) << source << " vs \"" << input << "\" group " << g;
      }
    }
  }
}

}  // namespace
