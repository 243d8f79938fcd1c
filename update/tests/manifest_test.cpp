#include "update/manifest.h"

#include <gtest/gtest.h>

#include "testing/support/testsupport.h"
#include "update/bundle_type.h"

using namespace skelvane::update;
using nlohmann::json;
namespace semver = skelvane::semver;

namespace {

semver::Version v(std::string_view text) { return *semver::parse(text); }

TEST(Rfc3339, ParseAndWriteBack) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"},
      {"2024-05-06t07:08:09z", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09-00:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09.500+02:00", "2024-05-06T07:08:09.5+02:00"},
      {"2024-05-06T07:08:09.123456789123-05:30", "2024-05-06T07:08:09.123456789-05:30"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-05-06 07:08:09Z", nullptr},
      {"2024-05-06T07:08:09", nullptr},
      {"2024-05-06T24:00:00Z", nullptr},
      {"2024-05-06T07:08:09+0200", nullptr},
      {"2024-05-06T07:08:09.Z", nullptr},
      {"2024-05-06T07:08:09Z ", nullptr},
      {"2024-05-06", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.in);
    ASSERT_EQ(d.ok(), c.out != nullptr) << c.in;
    if (!d.ok()) continue;
    auto text = format_rfc3339(*d);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.out);
  }
  DateTime far;
  far.year = 10000;
  EXPECT_EQ(format_rfc3339(far).message(), "Failed to format date");
  DateTime odd;
  odd.offset_seconds = 3601;
  EXPECT_EQ(format_rfc3339(odd).message(), "Failed to format date");
}

TEST(Manifest, ReadsVersionNotesDateAndBothForms) {
  auto m = read_manifest(json::parse(R"({"name": "vv0.9.0", "notes": "n", "pub_date": "2024-05-06T07:08:09Z",
      "platforms": {"windows-x86_64": {"url": "https://dl.example/a.exe", "signature": "sig"}},
      "url": "https://ignored.example/", "extra": [1]})"));
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->version, v("0.9.0"));
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->pub_date);
  ASSERT_TRUE(m->platforms);
  EXPECT_FALSE(m->dynamic_entry);  // "platforms" makes it static; top-level "url" is ignored
  EXPECT_EQ(m->platforms->at("windows-x86_64").url.href(), "https://dl.example/a.exe");

  auto d = read_manifest(json::parse(R"({"version": "1.0.0-rc.1+b", "platforms": null, "notes": null,
      "pub_date": null, "url": "https://dl.example/x.zip", "signature": "s"})"));
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_EQ(d->version, v("1.0.0-rc.1+b"));
  EXPECT_FALSE(d->notes);
  EXPECT_FALSE(d->pub_date);
  ASSERT_TRUE(d->dynamic_entry);
  EXPECT_EQ(d->dynamic_entry->signature, "s");
}

TEST(Manifest, ReadingErrors) {
  struct Case {
    const char* manifest;
    const char* message;  // nullptr: any error
  } cases[] = {
      {R"({"url": "https://a/", "signature": "s"})", "missing field `version`"},
      {R"({"version": "0.9.0", "name": "0.9.0", "url": "https://a/", "signature": "s"})", "duplicate field `version`"},
      {R"({"version": "0.9", "url": "https://a/", "signature": "s"})", nullptr},
      {R"({"version": 9, "url": "https://a/", "signature": "s"})", nullptr},
      {R"({"version": "0.9.0", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.9.0", "url": "https://a/"})", "the `signature` field was not set on the updater response"},
      {R"({"version": "0.9.0", "url": "not a url", "signature": "s"})", nullptr},
      {R"({"version": "0.9.0", "platforms": {"k": {"url": "https://a/"}}})", "missing field `signature`"},
      {R"({"version": "0.9.0", "platforms": {"k": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "0.9.0", "platforms": []})", nullptr},
      {R"({"version": "0.9.0", "notes": 1, "url": "https://a/", "signature": "s"})", nullptr},
      {R"([1, 2])", nullptr},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(json::parse(c.manifest));
    ASSERT_FALSE(m.ok()) << c.manifest;
    if (c.message) {
      EXPECT_EQ(m.message(), c.message) << c.manifest;
    }
  }
  auto date = read_manifest(
      json::parse(R"({"version": "0.9.0", "pub_date": "yesterday", "url": "https://a/", "signature": "s"})"));
  EXPECT_TRUE(date.message().starts_with("invalid value for `pub_date`: ")) << date.message();
}

TEST(Manifest, VersionTest) {
  struct Case {
    const char* release;
    bool update, update_with_downgrades;
  } cases[] = {
      {"0.8.3", false, false},     {"0.8.2", false, true},        {"0.9.0", true, true}, {"0.9.0-beta.1", true, true},
      {"0.8.3-beta", false, true}, {"0.8.3+build.2", true, true}, {"1.0.0", true, true}, {"0.8.10", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_update(v(c.release), v("0.8.3"), false), c.update) << c.release;
    EXPECT_EQ(is_update(v(c.release), v("0.8.3"), true), c.update_with_downgrades) << c.release;
  }
  EXPECT_FALSE(is_update(v("0.8.3+b"), v("0.8.3+b"), true));
  EXPECT_TRUE(is_update(v("0.8.3+a"), v("0.8.3+b"), true));
}

UpdateManifest static_manifest(std::initializer_list<const char*> keys, const char* version = "0.9.0") {
  json platforms = json::object();
  for (auto k : keys) platforms[k] = {{"url", std::string("https://dl.example/") + k}, {"signature", k}};
  return *read_manifest(json{{"version", version}, {"platforms", platforms}});
}

TEST(SelectPlatform, KeysTargetsAndFallbackText) {
  const auto current = v("0.8.3");
  const std::optional<std::string> nsis = "nsis";
  auto pick = [&](const UpdateManifest& m, std::optional<std::string> target = std::nullopt,
                  std::optional<std::string> installer = "nsis") {
    return select_update_platform(m, current, target, false, installer);
  };
  auto both = pick(static_manifest({"windows-x86_64", "windows-x86_64-nsis"}));
  ASSERT_TRUE(both.ok() && *both);
  EXPECT_EQ((*both)->signature, "windows-x86_64-nsis");
  auto second = pick(static_manifest({"windows-x86_64", "linux-x86_64"}));
  ASSERT_TRUE(second.ok() && *second);
  EXPECT_EQ((*second)->signature, "windows-x86_64");

  EXPECT_EQ(
      pick(static_manifest({"windows-x86_64-msi"})).message(),
      R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)");
  EXPECT_EQ(pick(static_manifest({"windows-x86_64-msi"}), std::nullopt, std::nullopt).message(),
            R"(None of the fallback platforms `["windows-x86_64"]` were found in the response `platforms` object)");

  auto aarch = pick(static_manifest({"windows-aarch64", "windows-x86_64"}), "windows-aarch64");
  ASSERT_TRUE(aarch.ok() && *aarch);
  EXPECT_EQ((*aarch)->signature, "windows-aarch64");
  EXPECT_EQ(pick(static_manifest({"windows-x86_64"}), "windows-aarch64").message(),
            "the platform `windows-aarch64` was not found in the response `platforms` object");

  auto dynamic = *read_manifest(json{{"version", "0.9.0"}, {"url", "https://dl.example/d"}, {"signature", "d"}});
  for (auto target : {std::optional<std::string>(), std::optional<std::string>("anything")}) {
    auto r = pick(dynamic, target);
    ASSERT_TRUE(r.ok() && *r);
    EXPECT_EQ((*r)->signature, "d");
  }
  // No update: nothing is chosen, even when no key would match.
  auto old = pick(static_manifest({"other"}, "0.8.3"));
  ASSERT_TRUE(old.ok());
  EXPECT_FALSE(*old);
}

TEST(Endpoint, PlaceholdersAndVersionText) {
  EXPECT_EQ(encode_version_text("0.8.3"), "0.8.3");
  EXPECT_EQ(encode_version_text("0.8.3+x"), "0.8.3%2Bx");
  EXPECT_EQ(encode_version_text("1.0.0-\x7F\x01\xC3\xA9"), "1.0.0-%7F%01%C3%A9");

  struct Case {
    const char* endpoint;
    const char* url;
  } cases[] = {
      {"https://u.example/latest.json?v={{current_version}}", "https://u.example/latest.json?v=0.8.3%2Bx"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://u.example/windows/x86_64/nsis/0.8.3%2Bx"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D", "https://u.example/windows-x86_64"},
      {"https://u.example/{{target}}{{target}}", "https://u.example/windowswindows"},
  };
  for (const auto& c : cases) {
    auto u = endpoint_url(c.endpoint, encode_version_text("0.8.3+x"), "windows", "x86_64", std::string("nsis"));
    ASSERT_TRUE(u.ok()) << u.message();
    EXPECT_EQ(u->href(), c.url);
  }
  auto unknown = endpoint_url("https://u.example/{{bundle_type}}", "0.8.3", "windows", "x86_64", std::nullopt);
  EXPECT_EQ(unknown->href(), "https://u.example/unknown");
  auto target = endpoint_url("https://u.example/{{target}}", "0.8.3", "windows-aarch64", "x86_64", std::nullopt);
  EXPECT_EQ(target->href(), "https://u.example/windows-aarch64");
  EXPECT_FALSE(endpoint_url("{{target}}://", "0.8.3", "", "x86_64", std::nullopt).ok());
}

TEST(Headers, ValidationAndRepeatedNames) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(build_header_list({{"bad name", "x"}}, true).message(), "invalid HTTP header name");
  EXPECT_EQ(build_header_list({{"", "x"}}, false).message(), "invalid HTTP header name");
  EXPECT_EQ(build_header_list({{"X-A", "a\r\nInjected: 1"}}, true).message(), "failed to parse header value");
  EXPECT_EQ(build_header_list({{"X-A", std::string("a\0b", 3)}}, false).message(), "failed to parse header value");
  EXPECT_TRUE(build_header_list({{"X-A", "tab\tand \xC3\xA9"}}, false).ok());

  const Pairs pairs{{"X-A", "1"}, {"Accept", "text/plain"}, {"x-a", "2"}};
  auto check = build_header_list(pairs, true);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(*check, (HeaderList{{"x-a", "2"}, {"accept", "text/plain"}}));
  auto download = build_header_list(pairs, false);
  ASSERT_TRUE(download.ok());
  EXPECT_EQ(*download, (HeaderList{{"x-a", "1"}, {"accept", "text/plain"}, {"x-a", "2"}}));
  EXPECT_TRUE(has_header(*check, "ACCEPT"));
  EXPECT_FALSE(has_header(*check, "Content-Type"));
}

TEST(CheckReply, MembersInOrder) {
  auto raw = json::parse(R"({"version": "v0.9.0", "url": "https://a/", "signature": "s", "b": 1, "a": 2})");
  auto reply = update_check_reply(7, "0.8.3", "0.9.0", std::string("2024-05-06T07:08:09Z"), std::nullopt, raw);
  EXPECT_EQ(reply.dump(),
            R"({"rid":7,"currentVersion":"0.8.3","version":"0.9.0","date":"2024-05-06T07:08:09Z","body":null,)"
            R"("rawJson":{"a":2,"b":1,"signature":"s","url":"https://a/","version":"v0.9.0"}})");
}

TEST(BundleType, MarkersAndTheBuildsOwn) {
  for (const char* name : {"deb", "rpm", "appimage", "msi", "nsis"}) {
    auto marker = bundle_marker_for(name);
    ASSERT_TRUE(marker) << name;
    EXPECT_EQ(marker->size(), kBundleMarkerSize);
    EXPECT_EQ(bundle_type_from_marker(*marker), name);
  }
  EXPECT_FALSE(bundle_type_from_marker(std::string(kBundleMarkerSize, ' ')));
  EXPECT_FALSE(bundle_type_from_marker(bundle_marker_for("nsis")->substr(1)));
  EXPECT_FALSE(bundle_marker_for("exe"));
  // Test executables are not stamped: their marker names no kind.
  EXPECT_FALSE(read_bundle_type());

  // The packaging step finds the one marker and rewrites it in place.
  std::string padding(100, 'x');
  std::string image = padding + "skelvane-bundle-type:" + padding + *bundle_marker_for("nsis") + padding;
  std::vector<uint8_t> exe(image.begin(), image.end());
  ASSERT_TRUE(stamp_bundle_type(exe, "msi").ok());
  std::string stamped(exe.begin(), exe.end());
  EXPECT_EQ(stamped, padding + "skelvane-bundle-type:" + padding + *bundle_marker_for("msi") + padding);
  auto twice = exe;
  twice.insert(twice.end(), exe.begin(), exe.end());
  EXPECT_FALSE(stamp_bundle_type(twice, "deb").ok());
  EXPECT_FALSE(stamp_bundle_type(exe, "exe").ok());
#ifndef _WIN32
  // This very executable holds the marker exactly once.
  auto self = skelvane::testing::read_file("/proc/self/exe");
  std::vector<uint8_t> self_bytes(self.begin(), self.end());
  auto stamped_self = stamp_bundle_type(self_bytes, "deb");
  EXPECT_TRUE(stamped_self.ok()) << stamped_self.message();
#endif
}

}  // namespace
