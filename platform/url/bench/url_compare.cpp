// The URL parser against its baseline (the parser of an earlier commit,
// compiled under skelvane::url_baseline), in one process.
//
// url_compare [rounds]: per-URL time of both on 10,000 typical page URLs and
// on the web-platform-tests inputs, in interleaved rounds; prints the ratio
// new / baseline of each round as min / median / max.
// url_compare --diff [corpus folders]: both parse the same inputs (the test
// data, the page URLs, every file of the folders read as the fuzzer reads it)
// and every difference in outcome, text or component is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "baseline/url.h"
#include "platform/url/url.h"
#include "testing/support/testsupport.h"

namespace {

namespace now = skelvane::url;
namespace old = skelvane::url_baseline;

// The base is kept as text so that each parser can turn it into its own Url type in prepare.
struct Input {
  std::string text;
  std::optional<std::string> base;
};

// This form of nlohmann::json::parse throws on malformed data. Entries that are not objects are
// skipped.
std::vector<Input> wpt_inputs() {
  std::vector<Input> out;
  const auto cases =
      nlohmann::json::parse(skelvane::testing::read_file(skelvane::testing::testdata_path("wpt/urltestdata.json")));
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    Input in{c["input"].get<std::string>(), std::nullopt};
    if (!c["base"].is_null()) in.base = c["base"].get<std::string>();
    out.push_back(std::move(in));
  }
  return out;
}

// Links, assets, API calls and sign-in hand-offs of the kind the client's
// pages open, made from fixed parts with a fixed seed.
std::vector<Input> page_inputs() {
  const char* origins[] = {
      "https://play.skelvane.gg",    "https://www.skelvane.gg",      "https://skelvane.gg",   "https://cdn.skelvane.gg",
      "https://storage.skelvane.gg", "https://accounts.example.com", "http://localhost:3000", "http://127.0.0.1:3000",
      "https://skelvane.localhost",  "https://api.skelvane.gg:8443", "wss://live.skelvane.gg"};
  const char* words[] = {"launcher",
                         "hub",
                         "deck",
                         "edit",
                         "album",
                         "season-4",
                         "cards",
                         "shop",
                         "bundles",
                         "starter-pack",
                         "pvp",
                         "match",
                         "profile",
                         "Player%20One",
                         "history",
                         "releases",
                         "0.8.3",
                         "assets",
                         "images",
                         "large",
                         "ember-wyrm@2x.webp",
                         "oauth2",
                         "authorize",
                         "tutorial",
                         "step",
                         "index.html",
                         "v1",
                         "events",
                         "7f3c2a9e-1b4d-4c8e-9a7f-2d6b5e8c1a03",
                         "918273645"};
  const char* keys[] = {"tab", "lang", "slot",     "sort", "order", "page",      "utm_source",   "utm_medium",
                        "ref", "v",    "spectate", "from", "to",    "client_id", "redirect_uri", "state"};
  const char* values[] = {"news",
                          "en-GB",
                          "2",
                          "rarity",
                          "desc",
                          "3",
                          "launcher",
                          "client",
                          "banner",
                          "1712345678",
                          "1",
                          "2026-01-01",
                          "https%3A%2F%2Fplay.skelvane.gg%2Fcallback",
                          "af0ifjsldkj",
                          "true"};
  const char* fragments[] = {"latest", "round-3", "top", "section-2"};
  // The fixed seed makes every run produce the same 10,000 URLs. Because each random() call moves
  // the sequence on, adding or reordering a draw changes every URL after it.
  std::mt19937 random(21);
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
  std::vector<Input> out;
  for (int i = 0; i < 10000; ++i) {
    std::string u = pick(origins);
    // A URL gets 0 to 4 path words. With none, a "/" is always added; otherwise one time in eight
    // adds a trailing slash.
    const int segments = int(random() % 5);
    for (int s = 0; s < segments; ++s) u += std::string("/") + pick(words);
    if (segments == 0 || random() % 8 == 0) u += "/";
    // Now and then a path with dot segments, as links written by hand have.
    if (random() % 20 == 0) u += "/../shop/./offers";
    // About one URL in three gets 0 to 4 query parameters. The first is joined with '?' and the
    // rest with '&', for example "?tab=news&lang=en-GB".
    const int params = random() % 3 == 0 ? int(random() % 5) : 0;
    for (int p = 0; p < params; ++p) u += std::string(p == 0 ? "?" : "&") + pick(keys) + "=" + pick(values);
    if (random() % 6 == 0) u += std::string("#") + pick(fragments);
    out.push_back({u, std::nullopt});
  }
  return out;
}

// An input whose base has already been parsed by the parser under test.
template <class Url>
struct Prepared {
  std::string text;
  std::optional<Url> base;
};

// An input whose base fails to parse is dropped. If the two parsers disagree about a base, their
// prepared lists can differ in length, and the printed count is the new parser's.
template <class Url, class Parse>
std::vector<Prepared<Url>> prepare(const std::vector<Input>& inputs, Parse parse) {
  std::vector<Prepared<Url>> out;
  for (const auto& in : inputs) {
    Prepared<Url> p{in.text, std::nullopt};
    if (in.base) {
      auto b = parse(*in.base, nullptr);
      if (!b.ok()) continue;
      p.base = std::move(b.value());
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Nanoseconds per URL for `repeat` passes over the inputs.
template <class Url, class Parse>
double time_per_url(const std::vector<Prepared<Url>>& inputs, Parse parse, int repeat) {
  // The href lengths are summed into sink and the puts runs only when the sum is zero, so the
  // parse results stay in use.
  size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r)
    for (const auto& in : inputs) {
      auto u = parse(in.text, in.base ? &*in.base : nullptr);
      sink += u.ok() ? u->href().size() : 1;
    }
  const auto end = std::chrono::steady_clock::now();
  if (sink == 0) std::puts("");
  // The total time is divided by passes times URLs; for example, 20 passes over 10,000 URLs in 0.2
  // s gives 2e8 ns / 2e5 = 1000 ns per URL.
  return std::chrono::duration<double, std::nano>(end - start).count() / double(repeat * inputs.size());
}

// Sorts its own copy. With an even count it averages the two middle values, so {3, 1, 4, 2} gives
// (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each parser makes one warm-up pass first. Then the rounds alternate which parser runs first, so
// any advantage of going first or second falls evenly on both. A ratio is taken per round, so slow
// phases of the machine affect both sides of that round alike.
void compare_times(const char* name, const std::vector<Input>& inputs, int rounds, int repeat) {
  auto parse_now = [](std::string_view s, const now::Url* b) { return now::parse(s, b); };
  auto parse_old = [](std::string_view s, const old::Url* b) { return old::parse(s, b); };
  const auto a = prepare<now::Url>(inputs, parse_now);
  const auto b = prepare<old::Url>(inputs, parse_old);
  time_per_url(a, parse_now, 1);  // warm-up
  time_per_url(b, parse_old, 1);
  std::vector<double> t_now, t_old, ratio;
  for (int r = 0; r < rounds; ++r) {
    double n, o;
    if (r % 2 == 0) {
      n = time_per_url(a, parse_now, repeat);
      o = time_per_url(b, parse_old, repeat);
    } else {
      o = time_per_url(b, parse_old, repeat);
      n = time_per_url(a, parse_now, repeat);
    }
    t_now.push_back(n);
    t_old.push_back(o);
    ratio.push_back(n / o);
  }
  std::printf(
      "%-28s %6zu URLs  now %6.1f ns/URL  baseline %6.1f ns/URL  now/baseline time: min %.2f / median %.2f / max "
      "%.2f\n",
      name, a.size(), median(t_now), median(t_old), *std::min_element(ratio.begin(), ratio.end()), median(ratio),
      *std::max_element(ratio.begin(), ratio.end()));
}

// Everything a caller can read of a parse, as one text.
template <class Url, class Result>
std::string describe(const Result& r) {
  // A failed parse becomes "error: " plus its message. A successful one becomes its href, then
  // each component, the origin and the numeric flags, all joined by '|'. A missing port number
  // counts as 0. A difference in any of these parts changes the text.
  if (!r.ok()) return std::string("error: ").append(r.message());
  const Url& u = *r;
  std::string d = u.href();
  for (std::string_view part : {u.protocol(), u.username(), u.password(), u.host(), u.hostname(), u.port(),
                                u.pathname(), u.search(), u.hash()}) {
    d.push_back('|');
    d.append(part);
  }
  d.push_back('|');
  d.append(u.origin());
  for (int flag : {int(u.host_kind()), int(u.has_opaque_path()), int(u.is_special()), int(u.query_view().has_value()),
                   int(u.fragment_view().has_value()), int(u.port_number().value_or(0))}) {
    d.push_back('|');
    d.append(std::to_string(flag));
  }
  return d;
}

// Totals reported at the end of run_diff, and used to decide its exit code.
size_t differences = 0, compared = 0;

// The base is parsed by both parsers first, and any difference there is reported. If either parser
// fails on the base, the input itself is not compared. Then the input is parsed against each
// parser's own base. Finally the raw text is also fed to parse_host with both values of its flag,
// comparing either the values or the error messages.
void diff_one(std::string_view text, std::optional<std::string_view> base) {
  ++compared;
  std::optional<now::Url> nb;
  std::optional<old::Url> ob;
  if (base) {
    auto n = now::parse(*base);
    auto o = old::parse(*base);
    if (describe<now::Url>(n) != describe<old::Url>(o)) {
      ++differences;
      std::printf("DIFF base %s\n", std::string(*base).c_str());
    }
    if (!n.ok() || !o.ok()) return;
    nb = *n;
    ob = *o;
  }
  const std::string a = describe<now::Url>(now::parse(text, nb ? &*nb : nullptr));
  const std::string b = describe<old::Url>(old::parse(text, ob ? &*ob : nullptr));
  if (a != b) {
    ++differences;
    std::printf("DIFF input %s\n  now      %s\n  baseline %s\n",
                nlohmann::json(std::string(text)).dump(-1, ' ', true).c_str(), a.c_str(), b.c_str());
  }
  const auto ha = now::parse_host(text, false), hb = old::parse_host(text, false);
  const auto oa = now::parse_host(text, true), ob2 = old::parse_host(text, true);
  if (ha.ok() != hb.ok() || (ha.ok() ? *ha != *hb : ha.message() != hb.message()) || oa.ok() != ob2.ok() ||
      (oa.ok() ? *oa != *ob2 : oa.message() != ob2.message())) {
    ++differences;
    std::printf("DIFF host %s\n", nlohmann::json(std::string(text)).dump(-1, ' ', true).c_str());
  }
}

// argv[1] is "--diff", so corpus folders start at index 2. Each corpus file is split the way the
// fuzzer reads it: the low two bits of the first byte pick one of the four bases, and the rest is
// the URL. Each file is compared both without a base and with that base; empty files are skipped.
// The error_code form keeps a missing folder from throwing.
int run_diff(int argc, char** argv) {
  for (const auto& in : wpt_inputs())
    diff_one(in.text, in.base ? std::optional<std::string_view>(*in.base) : std::nullopt);
  for (const auto& in : page_inputs()) diff_one(in.text, std::nullopt);
  // The fuzzer's bases: its first byte picks one.
  const char* bases[] = {"https://user:pw@play.skelvane.gg:8443/hub/deck/list?x=1#y", "file:///C:/dir/file.txt",
                         "foo://h/a/b", "about:blank"};
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string data = skelvane::testing::read_file(entry.path().string());
      if (data.empty()) continue;
      const std::string_view text = std::string_view(data).substr(1);
      diff_one(text, std::nullopt);
      diff_one(text, bases[static_cast<unsigned char>(data[0]) & 3]);
    }
  }
  std::printf("%zu inputs compared, %zu differences\n", compared, differences);
  // Exits with 1 when any difference was found.
  return differences == 0 ? 0 : 1;
}

}  // namespace

// With no arguments it runs 9 rounds. A first argument that is not a number yields 0 from atoi,
// which std::max raises to 1 round. The two data sets use 20 and 600 passes per round.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--diff") return run_diff(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  compare_times("realistic page URLs", page_inputs(), rounds, 20);
  compare_times("urltestdata (with bases)", wpt_inputs(), rounds, 600);
  return 0;
}
