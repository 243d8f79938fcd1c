/*
 * Checks ScopeValue behaviour: adding a member under an existing name replaces it and returns the
 * value it displaced. Object members iterate sorted by name bytes. Lists keep order and repeats.
 * to_json and scope_value_from_json round-trip every variant.
 */
#include "config/scope.h"

#include <gtest/gtest.h>

#include <limits>

namespace skelvane::config {
namespace {

TEST(ScopeValue, AddMemberReplacesAndHandsBackTheEarlierValue) {
  ScopeValue::Object object;
  EXPECT_FALSE(add_scope_member(object, "url", ScopeValue::string("a")).has_value());
  auto earlier = add_scope_member(object, "url", ScopeValue::string("b"));
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, ScopeValue::string("a"));
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(object.at("url"), ScopeValue::string("b"));
}

TEST(ScopeValue, ObjectMembersIterateInByteOrderWhateverTheOrderOfAdding) {
  ScopeValue::Object object;
  // Names are added out of order on purpose. Byte order puts uppercase before lowercase, and a
  // name before any longer name it prefixes, so the order is "URL" < "b" < "u" < "url" < "url2".
  for (const char* name : {"url", "b", "URL", "u", "url2"}) add_scope_member(object, name, ScopeValue());
  std::vector<std::string> names;
  for (const auto& [name, value] : object) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"URL", "b", "u", "url", "url2"}));
}

TEST(ScopeValue, ListsKeepOrderAndRepeats) {
  ScopeValue list = ScopeValue::list({ScopeValue::integer(2), ScopeValue::integer(1), ScopeValue::integer(2)});
  EXPECT_EQ(to_json(list).dump(), "[2,1,2]");
}

TEST(ScopeValue, JsonFormMatchesVariantForVariant) {
  EXPECT_EQ(to_json(url_scope_object("tel:*")).dump(), R"({"url":"tel:*"})");
  ScopeValue::Object nested;
  add_scope_member(nested, "n", ScopeValue());
  add_scope_member(nested, "f", ScopeValue::floating(1.5));
  add_scope_member(nested, "i", ScopeValue::integer(-3));
  add_scope_member(nested, "b", ScopeValue::boolean(false));
  add_scope_member(nested, "l", ScopeValue::list({ScopeValue::string("x")}));
  ScopeValue value = ScopeValue::object(std::move(nested));
  // The members are dumped in name order, not in the order the calls above added them.
  EXPECT_EQ(to_json(value).dump(), R"({"b":false,"f":1.5,"i":-3,"l":["x"],"n":null})");
  // Reading the JSON back must give a value equal to the original, nested object included.
  EXPECT_EQ(scope_value_from_json(to_json(value)), value);
  EXPECT_EQ(ScopeValue::floating(std::numeric_limits<double>::infinity()).kind(),
            ScopeValue::Kind::Null);  // never a non-finite float
}

}  // namespace
}  // namespace skelvane::config
