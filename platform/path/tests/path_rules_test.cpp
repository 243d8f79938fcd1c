// Both rule sets against the answers of a JavaScript runtime's own path
// module (data/path_cases.json, made by data/make_path_cases.js).
#include "platform/path/path_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/support/testsupport.h"

namespace skelvane {
namespace {

using Json = nlohmann::json;

// Runs the operation a case names and returns its answer as JSON, so strings and is_absolute's
// bool compare directly with the case's "want". Any rules value other than "windows" reads as
// POSIX.
Json answer(const Json& c) {
  const PathRules rules = c["rules"] == "windows" ? PathRules::Windows : PathRules::Posix;
  const std::string op = c["op"];
  if (op == "normalize") return normalize_path(rules, c["path"].get<std::string>());
  if (op == "dirname") return path_dirname(rules, c["path"].get<std::string>());
  // A case without "ext" passes an empty suffix, which removes nothing.
  if (op == "basename") return path_basename(rules, c["path"].get<std::string>(), c.value("ext", std::string()));
  if (op == "extname") return path_extname(rules, c["path"].get<std::string>());
  if (op == "is_absolute") return path_is_absolute(rules, c["path"].get<std::string>());
  // Only join and resolve read "paths"; every single-path operation has returned before this.
  auto parts = c["paths"].get<std::vector<std::string>>();
  if (op == "join") return join_paths(rules, parts);
  if (op == "resolve") return resolve_paths(rules, c["cwd"].get<std::string>(), parts);
  // An unknown op is recorded as a failure and answers null.
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(PathRules, AgreeWithTheRuntimePathModule) {
  const Json data = Json::parse(testing::read_file(testing::source_path("platform/path/tests/data/path_cases.json")));
  // At least 501 cases must load, so an empty or cut-short data file cannot pass by checking
  // nothing.
  ASSERT_GT(data["cases"].size(), 500u);
  for (const auto& c : data["cases"]) EXPECT_EQ(answer(c), c["want"]) << c.dump();
}

// Where this client's answer is its own: a suffix that is the whole name stays.
TEST(PathRules, SuffixThatIsTheWholeNameStays) {
  EXPECT_EQ(path_basename(PathRules::Posix, "a", "a"), "a");
  EXPECT_EQ(path_basename(PathRules::Posix, "dir/.js", ".js"), ".js");
  EXPECT_EQ(path_basename(PathRules::Windows, "C:\\d\\f.txt", "f.txt"), "f.txt");
}

TEST(PathRules, SeparatorAndDelimiter) {
  EXPECT_EQ(path_separator(PathRules::Posix), "/");
  EXPECT_EQ(path_delimiter(PathRules::Posix), ":");
  EXPECT_EQ(path_separator(PathRules::Windows), "\\");
  EXPECT_EQ(path_delimiter(PathRules::Windows), ";");
}

}  // namespace
}  // namespace skelvane
