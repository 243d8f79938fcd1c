/*
 * Times URL pattern matching and compiling: the helpers build eight remote-page patterns from the
 * settings hosts and fixed localhost hosts, and parse five page URLs, all before the timed loops
 * start. The benchmarks then time four things: matching every pattern against rotating pages, one
 * pattern that hits, a pattern with a named group, and compiling one pattern string. Setup calls
 * value() on each compile and parse result without checking it, so every text here must compile or
 * parse.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/url/url.h"
#include "platform/urlpattern/urlpattern.h"
#include "skelvane/settings.h"

namespace {

using skelvane::urlpattern::UrlPattern;
namespace settings = skelvane::settings;

std::vector<UrlPattern> remote_page_patterns() {
  const std::string game = settings::game_host;
  const std::string www = settings::www_host;
  std::vector<UrlPattern> out;
  for (const std::string& text :
       {"https://" + game, "https://" + game + "/*", "https://" + www, "https://" + www + "/*",
        std::string("http://localhost:3000"), std::string("http://localhost:3000/*"),
        std::string("http://game.localhost:3000"), std::string("http://game.localhost:3000/*")}) {
    out.push_back(UrlPattern::compile(text).value());
  }
  return out;
}

// The last URL is on a host that no pattern names, so the all-eight loop also times misses.
std::vector<skelvane::url::Url> page_urls() {
  const std::string game = settings::game_host;
  std::vector<skelvane::url::Url> out;
  for (const std::string& text :
       {"https://" + game + "/launcher?x=1#top", std::string("https://") + settings::www_host + "/shop",
        std::string("http://localhost:3000/launcher"), std::string("http://game.localhost:3000/play?room=1#x"),
        std::string("https://evil.test/launcher")}) {
    out.push_back(skelvane::url::parse(text).value());
  }
  return out;
}

// One page call's worth of URL tests: the page URL (already parsed) against
// all eight remote patterns, as a walk over a grant list does.
void BM_RemotePatternsAllEight(benchmark::State& state) {
  const auto patterns = remote_page_patterns();
  const auto pages = page_urls();
  std::size_t k = 0;
  for (auto _ : state) {
    // k steps through the five pages in turn, so successive iterations mix hits on different
    // patterns with the all-miss page.
    const auto& page = pages[k++ % pages.size()];
    int admitted = 0;
    // Each bool result adds 0 or 1, so admitted counts the patterns that accept the page.
    // DoNotOptimize keeps the compiler from dropping the loop.
    for (const auto& p : patterns) admitted += p.matches(page);
    benchmark::DoNotOptimize(admitted);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(patterns.size()));
  // kIsRate divides the match count by elapsed time and kIsRate|kInvert flips it into seconds per
  // match. For example, 1,000,000 iterations of 8 matches in 2 s gives 2.5e-7 s, which is 250 ns.
  state.counters["ns_per_match"] = benchmark::Counter(static_cast<double>(state.iterations() * patterns.size()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RemotePatternsAllEight);

// The common case: a page of the game host, first remote grant.
void BM_RemotePatternSingleHit(benchmark::State& state) {
  const auto patterns = remote_page_patterns();
  const auto page = skelvane::url::parse(std::string("https://") + settings::game_host + "/launcher?x=1#top").value();
  for (auto _ : state) benchmark::DoNotOptimize(patterns[1].matches(page));
}
BENCHMARK(BM_RemotePatternSingleHit);

// A pattern with a named group goes through the regular-expression engine.
void BM_NamedGroupPattern(benchmark::State& state) {
  // The ":id" group stops the pattern from using the direct matcher for fixed text and wildcards,
  // so this times the regular-expression path.
  const auto p = UrlPattern::compile("https://example.com/users/:id").value();
  const auto page = skelvane::url::parse("https://example.com/users/42").value();
  for (auto _ : state) benchmark::DoNotOptimize(p.matches(page));
}
BENCHMARK(BM_NamedGroupPattern);

void BM_CompileRemotePattern(benchmark::State& state) {
  const std::string text = std::string("https://") + settings::game_host + "/*";
  // Times the whole compile of one pattern string. Only ok() is kept, so an error result is timed
  // just as a success would be.
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::compile(text).ok());
}
BENCHMARK(BM_CompileRemotePattern);

}  // namespace
