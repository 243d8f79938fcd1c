#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace skelvane::json {
namespace {

std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += "0";
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReader, ReadsValuesAsNlohmannDoes) {
  for (const char* text : {R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":[]}})", "[]", "\"t\\u00e4\"", "17", "null"}) {
    auto r = read(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_EQ(*r, nlohmann::json::parse(text)) << text;
  }
  auto ordered = read_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

TEST(JsonReader, RefusesWithTheReadersOwnText) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "[1] 2"}) {
    auto r = read(text);
    ASSERT_FALSE(r.ok()) << text;
    std::string expected;
    try {
      auto ignored = nlohmann::json::parse(text);
      (void)ignored;
    } catch (const nlohmann::json::exception& e) {
      expected = reader_message(e.what());
    }
    EXPECT_EQ(r.message(), expected) << text;
  }
}

TEST(JsonReader, DepthIsBoundedWhileReading) {
  const Limits limits{4, 1 << 20};
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {nested(4), true},
      {nested(5), false},
      {nested(4, "{\"a\":", "}"), true},
      {nested(5, "{\"a\":", "}"), false},
      {"[[[[1]],[[2]]]]", true},
      {"[[[[[1", false},  // refused on the fifth open, before the missing ends are seen
  };
  for (const auto& c : cases) {
    auto r = read(c.text, limits);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r.message(), "JSON nested deeper than 4 levels") << c.text;
    }
  }
  // A text deep enough to overflow the stack of any recursive reader or copy.
  auto deep = read(nested(1'000'000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.message(), "JSON nested deeper than 128 levels");
  EXPECT_TRUE(read(nested(limits::kJsonDepth)).ok());
}

TEST(JsonReader, SizeIsBoundedBeforeReading) {
  EXPECT_TRUE(read("[1,2]", {8, 5}).ok());
  auto r = read("[1,2 ]", {8, 5});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "JSON text of 6 bytes is longer than the limit of 5 bytes");
}

TEST(JsonReader, ValuesAreCountedAtEveryDepth) {
  // Members and elements count alike, containers too; the text's size plays
  // no part.
  struct Case {
    std::string text;
    bool ok;
  };
  const Limits limits{8, 1000, 4};
  for (const auto& c : std::vector<Case>{{"[1,2,3]", true},
                                         {"[1,2,3,4]", false},
                                         {"[{},{},{}]", true},
                                         {"[{},{},{},{}]", false},
                                         {R"({"a":{"b":[1]}})", true},
                                         {R"({"a":{"b":[1,2]}})", false},
                                         {"\"" + std::string(900, 'x') + "\"", true}}) {
    auto r = read(c.text, limits);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r.message(), "JSON holds more than 4 values") << c.text;
    }
  }
  // Wide text within the size bound meets the default budget.
  std::string wide = "[";
  for (size_t i = 0; i < limits::kJsonContainers; ++i) wide += "{},";
  wide += "{}]";
  ASSERT_LE(wide.size(), limits::kPageJsonBytes);
  auto r = read(wide);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "JSON holds more than " + std::to_string(limits::kJsonContainers) + " objects and arrays");
  // An image's pixels as one list of numbers stay within the default budget.
  std::string pixels = "[";
  for (size_t i = 0; i < 1024 * 768 * 4; ++i) pixels += "255,";
  pixels += "0]";
  ASSERT_LE(pixels.size(), limits::kPageJsonBytes);
  EXPECT_TRUE(read(pixels).ok());
}

// Keeps empty every object or array that opens after a member named "skip".
class Skipper : public Observer {
 public:
  std::optional<std::string> key(const std::string& name) override {
    last = name;
    return std::nullopt;
  }
  bool keep() override { return last != "skip"; }
  std::string last;
};

TEST(JsonReader, ValuesKeptEmptyAreStillChecked) {
  Skipper skip;
  auto r = read(R"({"a":[1,{"b":2}],"skip":{"c":[1,2,{"d":3}]},"z":"x"})", {}, &skip);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, nlohmann::json::parse(R"({"a":[1,{"b":2}],"skip":{},"z":"x"})"));
  // What is kept empty is still read to its end: its syntax, depth and count.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"skip":[[[[[1]]]]]})", "JSON nested deeper than 4 levels"},
           {R"({"skip":[1,2,3,4,5,6,7]})", "JSON holds more than 6 values"},
           {R"({"skip":[1,2,}"})", "syntax error"}}) {
    Skipper again;
    auto bad = read(text, {4, 1000, 6}, &again);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_NE(bad.message().find(error), std::string::npos) << bad.message();
  }
}

// An observer that refuses a member name given twice in one object.
class Duplicates : public Observer {
 public:
  std::optional<std::string> open(bool array, size_t depth) override {
    depths.push_back(depth);
    keys.emplace_back();
    (void)array;
    return std::nullopt;
  }
  std::optional<std::string> key(const std::string& name) override {
    if (!keys.back().insert(name).second) return "duplicate field `" + name + "`";
    return std::nullopt;
  }
  std::optional<std::string> close() override {
    keys.pop_back();
    return std::nullopt;
  }
  std::vector<std::set<std::string>> keys;
  std::vector<size_t> depths;
};

TEST(JsonReader, ObserverSeesTheStructureAndCanStopTheRead) {
  Duplicates watch;
  auto ok = read(R"({"a":{"a":1},"b":[{"a":2}]})", {}, &watch);
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(watch.depths, (std::vector<size_t>{1, 2, 2, 3}));
  Duplicates again;
  auto dup = read(R"({"a":1,"b":2,"a":3})", {}, &again);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.message(), "duplicate field `a`");
}

// An escaped surrogate half without its other half reads as U+FFFD, as the
// engines' own conversions read it; pairs and every other escape stay.
TEST(JsonReader, LoneSurrogateEscapesReadAsReplacement) {
  struct Case {
    std::string text;
    std::string value;  // UTF-8
  } cases[] = {
      {R"("ab\ud800cd")",
       "ab\xEF\xBF\xBD"
       "cd"},
      {R"("\uDC00")", "\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00\udfff")", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\\xEF\xBF\xBD"},
      {R"("\u00e9\n\ud800")", "\xC3\xA9\n\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(r->get<std::string>(), c.value) << c.text;
    EXPECT_TRUE(check(c.text).ok()) << c.text;
  }
  auto key = read(R"({"\ud800":1})");
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_TRUE(key->contains("\xEF\xBF\xBD"));
  EXPECT_FALSE(read(R"("\ud800)").ok());  // still unterminated
}

// Values left out are read and checked like any other (a bad one still
// refuses the text) but are not in the result, at any depth.
TEST(JsonReader, ValuesLeftOutAreCheckedButNotKept) {
  // Keeps members named "a" and what they hold, and the first two elements
  // of the outermost array.
  class OnlyA : public Observer {
   public:
    bool keep_next() override { return depth == 1 && array ? index < 2 : last == "a"; }
    std::optional<std::string> open(bool is_array, size_t d) override {
      if (d == 1) array = is_array;
      depth = d;
      return std::nullopt;
    }
    std::optional<std::string> key(const std::string& name) override {
      seen.push_back(name);
      last = name;
      return std::nullopt;
    }
    std::optional<std::string> value() override {
      if (depth == 1) ++index;
      return std::nullopt;
    }
    std::optional<std::string> close() override {
      if (--depth == 1) ++index;
      return std::nullopt;
    }
    std::vector<std::string> seen;
    std::string last;
    size_t depth = 0, index = 0;
    bool array = false;
  };
  OnlyA only;
  auto r = read(R"({"b":{"c":[1,{"d":2}]},"a":{"a":[3],"x":4},"e":5})", {}, &only);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, nlohmann::json::parse(R"({"a":{"a":[3]}})"));
  EXPECT_EQ(only.seen, (std::vector<std::string>{"b", "c", "d", "a", "a", "x", "e"}));
  OnlyA elements;
  r = read(R"([1,[2],{"a":3},4])", {}, &elements);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, nlohmann::json::parse("[1,[]]"));
  EXPECT_EQ(elements.index, 4u);
  Limits deep;
  deep.max_depth = 3;
  OnlyA left_out;
  EXPECT_EQ(read(R"({"b":[[[1]]],"a":1})", deep, &left_out).message(), "JSON nested deeper than 3 levels");
  EXPECT_FALSE(read(R"({"b":[1,],"a":1})", {}, &left_out).ok());
}

}  // namespace
}  // namespace skelvane::json
