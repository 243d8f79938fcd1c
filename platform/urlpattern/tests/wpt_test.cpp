// The shared URL Pattern test data: every case whose pattern is one
// constructor string (no base URL, no options), checked for the compile
// error or the component patterns, and for the match results.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "platform/url/url.h"
#include "platform/urlpattern/urlpattern.h"
#include "testing/support/testsupport.h"

namespace {

using nlohmann::json;
using skelvane::urlpattern::Component;
using skelvane::urlpattern::component_name;
using skelvane::urlpattern::Init;
using skelvane::urlpattern::kComponentCount;
using skelvane::urlpattern::MatchResult;
using skelvane::urlpattern::Options;
using skelvane::urlpattern::UrlPattern;

// Reports whether four hex digits start at index i; a run that would pass the end of s counts as
// false, so callers can probe past the last character.
bool is_hex4(const std::string& s, std::size_t i) {
  if (i + 4 > s.size()) return false;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

// The data holds lone UTF-16 surrogates ("\uD83D "), which a page would see
// as U+FFFD once the text becomes a URL string; the JSON reader refuses them.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    if (text[i] == '\\' && is_hex4(text, i + 2)) {
      const unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
      const bool high = v >= 0xD800 && v <= 0xDBFF;
      const bool low = v >= 0xDC00 && v <= 0xDFFF;
      // A high surrogate directly followed by a low one is a valid pair and is kept: all twelve
      // characters are copied, and i += 11 plus the loop's ++i lands just past the pair.
      if (high && text.compare(i + 6, 2, "\\u") == 0 && is_hex4(text, i + 8)) {
        const unsigned w = std::stoul(text.substr(i + 8, 4), nullptr, 16);
        if (w >= 0xDC00 && w <= 0xDFFF) {
          out += text.substr(i, 12);
          i += 11;
          continue;
        }
      }
      // A surrogate without its partner becomes the U+FFFD escape; i += 5 with the loop's ++i
      // skips all six characters. Escapes outside the surrogate ranges fall through and are copied
      // one character at a time.
      if (high || low) {
        out += "\\uFFFD";
        i += 5;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Reads each component under the key component_name gives it; keys that are absent stay unset in
// the Init rather than empty, so process_init can tell "not given" from "".
Init init_from_json(const json& j) {
  Init init;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const auto c = static_cast<Component>(i);
    const std::string name(component_name(c));
    if (j.contains(name)) init[c] = j[name].get<std::string>();
  }
  if (j.contains("baseURL")) init.base_url = j["baseURL"].get<std::string>();
  return init;
}

// Components that come before each component in a URL.
bool earlier_component_given(const json& dict, std::size_t component) {
  // Checks components with a lower index in the Component order. When one is given, a missing
  // later component defaults to "*" instead of being inherited from the base URL.
  for (std::size_t k = 0; k < component; ++k) {
    if (dict.contains(std::string(component_name(static_cast<Component>(k))))) return true;
  }
  return false;
}

std::string base_component(const skelvane::url::Url& b, Component c) {
  switch (c) {
    case Component::Protocol: return std::string(b.scheme());
    case Component::Hostname: return std::string(b.hostname());
    case Component::Port: return std::string(b.port());
    case Component::Pathname: return std::string(b.pathname());
    case Component::Search: return std::string(b.query_view().value_or(""));
    case Component::Hash: return std::string(b.fragment_view().value_or(""));
    // Username and Password fall here and give ""; run_case never asks for them.
    default: return "";
  }
}

// Empty when the case passes, else what differed.
std::string run_case(const json& entry) {
  // The pattern array holds the pattern (a string or a dictionary) at index 0; each later string
  // is a base URL and each later object is an options dictionary holding ignoreCase.
  const json& pat = entry["pattern"];
  Options options;
  std::optional<std::string> base;
  for (std::size_t i = 1; i < pat.size(); ++i) {
    if (pat[i].is_string())
      base = pat[i].get<std::string>();
    else if (pat[i].contains("ignoreCase"))
      options.ignore_case = pat[i]["ignoreCase"].get<bool>();
  }
  // Placeholder only; every branch below overwrites it.
  skelvane::Result<UrlPattern> pattern = skelvane::Error{""};
  // An empty pattern array compiles an empty Init, which build turns into "*" for all eight
  // components.
  if (pat.empty()) {
    pattern = UrlPattern::from_init(Init{}, options);
  } else if (pat[0].is_string()) {
    pattern = UrlPattern::from_string(pat[0].get<std::string>(), options, base);
  } else if (base) {
    pattern = skelvane::Error{"a dictionary pattern takes no separate base URL"};
  } else {
    pattern = UrlPattern::from_init(init_from_json(pat[0]), options);
  }
  const json expected_obj = entry.contains("expected_obj") ? entry["expected_obj"] : json::object();
  // An expected_obj of "error" makes compile failure the passing outcome, and nothing else about
  // the case is checked.
  if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
    return pattern.ok() ? "compiled, expected an error" : "";
  }
  if (!pattern.ok()) return "compile failed: " + pattern.message();

  std::set<std::string> empty;
  if (entry.contains("exactly_empty_components")) {
    for (const auto& c : entry["exactly_empty_components"]) empty.insert(c.get<std::string>());
  }
  std::optional<skelvane::url::Url> base_url;
  if (!pat.empty() && pat[0].is_object() && pat[0].contains("baseURL")) {
    base_url = skelvane::url::parse(pat[0]["baseURL"].get<std::string>()).value();
  } else if (base) {
    base_url = skelvane::url::parse(*base).value();
  }
  std::string problems;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const auto c = static_cast<Component>(i);
    const std::string name(component_name(c));
    // The expected pattern when the data gives none: what the pattern wrote,
    // else "*" after an earlier component, else the base URL's, else "*".
    std::string expected = "*";
    const bool dict = !pat.empty() && pat[0].is_object();
    if (expected_obj.contains(name))
      expected = expected_obj[name].get<std::string>();
    else if (empty.count(name))
      expected = "";
    else if (dict && pat[0].contains(name))
      expected = pat[0][name].get<std::string>();
    else if (dict && earlier_component_given(pat[0], i))
      expected = "*";
    else if (base_url && c != Component::Username && c != Component::Password)
      expected = base_component(*base_url, c);
    if (pattern->pattern(c) != expected) {
      problems += name + " pattern '" + pattern->pattern(c) + "' != '" + expected + "'; ";
    }
  }
  if (!entry.contains("inputs")) return problems;

  const json& inputs = entry["inputs"];
  std::optional<MatchResult> result;
  // A string input may carry a base URL as its second element. matches() takes no base, so the two
  // calls are compared only when no base is given.
  if (!inputs.empty() && inputs[0].is_string()) {
    std::optional<std::string> input_base;
    if (inputs.size() > 1) input_base = inputs[1].get<std::string>();
    result = pattern->exec(inputs[0].get<std::string>(), input_base);
    if (!input_base && pattern->matches(inputs[0].get<std::string>()) != result.has_value()) {
      problems += "matches() and exec() disagree; ";
    }
  } else {
    // An empty inputs array is tried as an empty dictionary.
    const Init input = inputs.empty() ? Init{} : init_from_json(inputs[0]);
    result = pattern->exec(input);
    if (pattern->matches(input) != result.has_value()) problems += "matches() and exec() disagree; ";
  }
  const json expected_match = entry.contains("expected_match") ? entry["expected_match"] : json();
  // A missing or non-object expected_match means the case expects no match.
  if (!expected_match.is_object()) {
    if (result) problems += "matched, expected no match; ";
    return problems;
  }
  if (!result) return problems + "no match, expected a match";
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const auto c = static_cast<Component>(i);
    const std::string name(component_name(c));
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    // A component absent from expected_match is expected to have empty input and the single group
    // "0" bound to "", unless it is listed in exactly_empty_components, where no groups are
    // expected.
    if (expected_match.contains(name)) {
      expected_input = expected_match[name]["input"].get<std::string>();
      for (const auto& [k, v] : expected_match[name]["groups"].items()) {
        expected_groups[k] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
      }
    } else if (!empty.count(name)) {
      expected_groups["0"] = "";
    }
    const auto& actual = (*result)[c];
    // Copying into a std::map makes the comparison independent of the order the groups come back
    // in.
    std::map<std::string, std::optional<std::string>> actual_groups(actual.groups.begin(), actual.groups.end());
    if (actual.input != expected_input) problems += name + " input '" + actual.input + "'; ";
    if (actual_groups != expected_groups) problems += name + " groups differ; ";
  }
  return problems;
}

json load_cases() {
  // The text is sanitized before parsing because json::parse rejects lone surrogate escapes.
  return json::parse(replace_lone_surrogates(
      skelvane::testing::read_file(skelvane::testing::testdata_path("wpt/urlpatterntestdata.json"))));
}

bool is_constructor_string_case(const json& entry) {
  const json& p = entry["pattern"];
  // Only patterns given as exactly one string qualify; a base URL or options entry moves the case
  // to OtherCases.
  return p.is_array() && p.size() == 1 && p[0].is_string();
}

// Why a case lies outside what this matcher offers; empty when it does not.
std::string unsupported(const json& entry) {
  // Argument forms that are errors only because of their order or
  // combination; the typed interface cannot express them.
  const json& p = entry["pattern"];
  // Index 1 is an options object and index 2 a base URL string.
  if (p.size() == 3 && p[1].is_object() && p[2].is_string()) return "options before base URL";
  // Every case whose expected_match is a string is skipped under this label.
  if (entry.contains("expected_match") && entry["expected_match"].is_string()) return "dictionary input with base URL";
  return "";
}

TEST(UrlPatternWpt, ConstructorStringCases) {
  const json data = load_cases();
  int total = 0;
  int passed = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!is_constructor_string_case(data[i])) continue;
    ++total;
    const std::string problems = run_case(data[i]);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    // Each failing case is reported on its own, with its index and the pattern as JSON, and the
    // loop carries on so one run lists every failure.
    ADD_FAILURE() << "case " << i << " pattern " << data[i]["pattern"].dump() << ": " << problems;
  }
  std::printf("constructor-string cases: %d of %d pass\n", passed, total);
  // Guards against a data file that parsed but held no qualifying cases, which would otherwise
  // pass vacuously.
  EXPECT_GT(total, 0);
}

// The rest of the data: dictionary patterns, base URLs, ignoreCase.
TEST(UrlPatternWpt, OtherCases) {
  const json data = load_cases();
  int total = 0;
  int passed = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (is_constructor_string_case(data[i])) continue;
    // Skipped cases are printed with their reason and left out of both counts.
    if (const std::string why = unsupported(data[i]); !why.empty()) {
      std::printf("case %zu skipped: %s\n", i, why.c_str());
      continue;
    }
    ++total;
    const std::string problems = run_case(data[i]);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    ADD_FAILURE() << "case " << i << " pattern " << data[i]["pattern"].dump() << ": " << problems;
  }
  std::printf("other cases: %d of %d pass\n", passed, total);
  EXPECT_GT(total, 0);
}

}  // namespace
