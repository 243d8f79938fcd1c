// The shared web-platform-tests data: every case, every field it gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "testing/support/testsupport.h"

namespace skelvane::url {
namespace {

using nlohmann::json;

// The files hold lone surrogates, which a page would see as U+FFFD; the
// JSON reader refuses them, so they are turned into U+FFFD first.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 4 > text.size()) return false;
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    unsigned v = 0;
    if (text[i + 1] != 'u' || !hex4(i + 2, v)) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      unsigned low = 0;
      if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
      out.append("\\uFFFD");
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out.append("\\uFFFD");
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

json load(const char* name) {
  return json::parse(replace_lone_surrogates(testing::read_file(testing::testdata_path(std::string("wpt/") + name))));
}

bool on_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool has_non_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The Windows build converts non-ASCII domains with the system, whose
// Unicode tables and rules differ. Where it refuses a domain the standard
// accepts, the address fails to load: a known limit, counted and listed; so
// are domains it accepts where the standard refuses them (the system checks
// fewer rules; the engine refuses those addresses itself). A host other than
// the standard's would let the client take one site for another, and fails.
// A case counts
// as one when its input holds a non-ASCII code point (also percent-encoded)
// and either it fails or its host came out as Punycode.
bool non_ascii_host_case(const json& c) {
  std::string text = percent_decode(c["input"].get<std::string>());
  if (!c["base"].is_null()) text += percent_decode(c["base"].get<std::string>());
  if (!has_non_ascii(text)) return false;
  if (c.value("failure", false)) return true;
  return c["hostname"].get<std::string>().find("xn--") != std::string::npos;
}

// Where the system and the standard disagree on whether a domain is one, in
// one file, and the line that states it.
struct Refusals {
  size_t non_ascii = 0;
  size_t refused = 0;
  size_t accepted = 0;

  void refuse(const char* file, const std::string& input, const std::string& standard) {
    ++refused;
    std::printf("%s: the system refuses %s, the standard reads host %s\n", file, input.c_str(), standard.c_str());
  }
  void accept(const char* file, const std::string& input, std::string_view host) {
    ++accepted;
    std::printf("%s: the system reads %s as host %s, the standard refuses it\n", file, input.c_str(),
                std::string(host).c_str());
  }
  void print(const char* file) const {
    if (on_windows())
      std::printf(
          "%s: of %zu non-ASCII cases the system refuses %zu the standard accepts and accepts %zu the "
          "standard refuses; every host it reads is the standard's\n",
          file, non_ascii, refused, accepted);
  }
};

TEST(UrlWpt, UrlTestData) {
  const json cases = load("urltestdata.json");
  size_t run = 0;
  Refusals system;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    SCOPED_TRACE("input: " + input + (c["base"].is_null() ? "" : "  base: " + c["base"].get<std::string>()));
    if (on_windows() && non_ascii_host_case(c)) {
      ++system.non_ascii;
      std::optional<Result<Url>> b;
      if (!c["base"].is_null()) b.emplace(parse(c["base"].get<std::string>()));
      const bool read = (!b || b->ok()) && parse(input, b ? &b->value() : nullptr).ok();
      if (!c.value("failure", false) && !read) {
        system.refuse("urltestdata.json", input, c["hostname"].get<std::string>());
        continue;
      }
      if (c.value("failure", false) && read) {
        system.accept("urltestdata.json", input, parse(input, b ? &b->value() : nullptr)->hostname());
        continue;
      }
    }
    ++run;
    std::optional<Result<Url>> base;
    if (!c["base"].is_null()) {
      base.emplace(parse(c["base"].get<std::string>()));
      if (!base->ok()) {
        EXPECT_TRUE(c.value("failure", false)) << "base failed: " << base->message();
        continue;
      }
    }
    const Result<Url> url = parse(input, base ? &base->value() : nullptr);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      // Failing with a base means failing without one too.
      if (base) {
        EXPECT_FALSE(parse(input).ok());
      }
      continue;
    }
    EXPECT_TRUE(url.ok()) << url.message();
    if (!url.ok()) continue;
    EXPECT_EQ(url->href(), c["href"].get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c["origin"].get<std::string>());
    }
    EXPECT_EQ(url->protocol(), c["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), c["username"].get<std::string>());
    EXPECT_EQ(url->password(), c["password"].get<std::string>());
    EXPECT_EQ(url->host(), c["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), c["hostname"].get<std::string>());
    EXPECT_EQ(url->port(), c["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), c["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), c["search"].get<std::string>());
    EXPECT_EQ(url->hash(), c["hash"].get<std::string>());
    // The serialised form parses back to itself.
    const Result<Url> again = parse(url->href());
    EXPECT_TRUE(again.ok()) << again.message();
    if (again.ok()) {
      EXPECT_EQ(again->href(), url->href());
    }
  }
  EXPECT_GT(run, 0u);
  system.print("urltestdata.json");
}

// Each URL of the shared data, with its base and without, holds its own
// invariants (trees with development checks already stop in parse).
TEST(UrlWpt, EveryParsedUrlValidates) {
  size_t checked = 0;
  for (const json& c : load("urltestdata.json")) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Result<Url>> base;
    if (!c["base"].is_null()) base.emplace(parse(c["base"].get<std::string>()));
    const Url* with = base && base->ok() ? &base->value() : nullptr;
    for (const Url* b : {static_cast<const Url*>(nullptr), with}) {
      const Result<Url> url = parse(input, b);
      if (!url.ok()) continue;
      ++checked;
      EXPECT_TRUE(url->validate()) << input << " -> " << url->href();
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_FALSE(Url().validate());
}

// Both IDNA files are read through the URL parser, as a page would.
void run_host_cases(const char* file) {
  const json cases = load(file);
  size_t run = 0;
  Refusals system;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    // "https:///x" would be another URL, with host "x".
    if (input.empty()) continue;
    SCOPED_TRACE(std::string(file) + " input: " + input);
    const Result<Url> url = parse("https://" + input + "/x");
    const bool expect_failure = c["output"].is_null();
    const std::string output = expect_failure ? "" : c["output"].get<std::string>();
    if (on_windows() && has_non_ascii(input)) {
      ++system.non_ascii;
      if (!expect_failure && !url.ok()) {
        system.refuse(file, input, output);
        continue;
      }
      if (expect_failure && url.ok()) {
        system.accept(file, input, url->hostname());
        continue;
      }
    }
    ++run;
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    EXPECT_TRUE(url.ok()) << url.message();
    if (!url.ok()) continue;
    EXPECT_EQ(url->host(), output);
    EXPECT_EQ(url->hostname(), output);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
  EXPECT_GT(run, 0u);
  system.print(file);
}

TEST(UrlWpt, ToAscii) { run_host_cases("toascii.json"); }

TEST(UrlWpt, IdnaTestV2) { run_host_cases("IdnaTestV2.json"); }

TEST(UrlWpt, PercentEncoding) {
  // Only the UTF-8 entries apply: the client encodes as UTF-8 throughout.
  const json cases = load("percent-encoding.json");
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    SCOPED_TRACE("input: " + input);
    const std::string expected = c["output"]["utf-8"].get<std::string>();
    const Result<Url> url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->search(), "?" + expected);
  }
}

}  // namespace
}  // namespace skelvane::url
