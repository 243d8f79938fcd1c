/*
 * Checks the JSON helpers in the config code. Object members iterate and serialize in unsigned
 * byte order of their names. parse_json_text rejects a member name repeated within one object at
 * any depth. read_fields maps each accepted spelling of a field to that field's index in a
 * FieldForms table.
 */
#include "config/json.h"

#include <gtest/gtest.h>

namespace skelvane::config {
namespace {

TEST(JsonOrder, ObjectMembersIterateInUnsignedByteOrder) {
  Json object = Json::object();
  // Inserted out of order; "\xc3\xa9" (é) must sort after every ASCII byte,
  // "_" between upper and lower case, a prefix before its extensions.
  for (const char* key : {"z", "\xc3\xa9", "core:app", "core", "_x", "Z", "a", "core:"}) object[key] = 1;
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "_x", "a", "core", "core:", "core:app", "z", "\xc3\xa9"}));
  // The dump uses the same order and writes é as its raw UTF-8 bytes.
  EXPECT_EQ(object.dump(), R"({"Z":1,"_x":1,"a":1,"core":1,"core:":1,"core:app":1,"z":1,"é":1})");
}

TEST(JsonText, RefusesRepeatedMemberNamesAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"}, {R"({"o":{"b":1,"c":2,"b":3}})", "duplicate field `b`"},
      {R"([{"a":1},{"a":2}])", nullptr},    // one per object is fine
      {R"({"a":{"a":{"a":1}}})", nullptr},  // nesting is not repetition
      {R"({"a":{"x":1},"b":{"x":2}})", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = parse_json_text(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.message(), c.error) << c.text;
    } else {
      // The message is read only when parsing failed, so a success prints an empty string.
      EXPECT_TRUE(parsed.ok()) << c.text << ": " << (parsed.ok() ? "" : parsed.message());
    }
  }
  // Truncated text and empty text both fail to parse.
  EXPECT_FALSE(parse_json_text("{").ok());
  EXPECT_FALSE(parse_json_text("").ok());
}

TEST(JsonFields, SecondFormOfAFieldIsADuplicateUnderItsOwnName) {
  // The first field also accepts the spelling "user-agent"; the second has only the one name.
  static constexpr FieldForms forms[] = {{"userAgent", {"user-agent"}}, {"label"}};
  std::vector<size_t> seen;
  // The callback receives the index of the matched field in `forms` together with its value.
  auto read = [&](size_t i, const Json&) -> Result<void> {
    seen.push_back(i);
    return {};
  };
  // Both spellings of one field count as a duplicate, and the error uses the field's first form.
  auto both = read_fields(Json::parse(R"({"userAgent":"a","user-agent":"b"})"), forms, read);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.message(), "duplicate field `userAgent`");

  seen.clear();
  ASSERT_TRUE(read_fields(Json::parse(R"({"user-agent":"a","label":"x","other":1})"), forms, read).ok());
  EXPECT_EQ(seen, (std::vector<size_t>{1, 0}));  // byte order of the members; "other" ignored

  // Input that is not an object is refused before any field is read.
  auto not_object = read_fields(Json::array(), forms, read);
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.message(), "invalid type: expected an object, found a list");
}

}  // namespace
}  // namespace skelvane::config
