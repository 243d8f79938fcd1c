/*
 * Benchmarks admission against the app context built from an empty embedded asset table. It times
 * authorization of one call from pages on three hosts, origin classification of a page on the www
 * host, and building the context itself. The context is built once and shared, and each
 * authorization benchmark classifies its page before the timed loop so that only
 * authorize_page_call is measured.
 */
#include <benchmark/benchmark.h>

#include "bridge/admission/admission.h"
#include "config/app_context.h"
#include "skelvane/settings.h"

namespace {

using namespace skelvane;

const config::AppContext& context() {
  // Built once in a static; the first admit call pays for it before its timed loop starts.
  static const config::AppContext c = config::build_app_context(config::EmbeddedAssetTable{});
  return c;
}

void admit(benchmark::State& state, const std::string& page, const char* name) {
  const auto& c = context();
  auto url = url::parse(page);
  bridge::PageOrigin origin = bridge::classify_page_origin(*url, c.built_in_config.page_url);
  for (auto _ : state) {
    // The same label, "main", is passed as both the window label and the web-view label.
    auto grants = bridge::authorize_page_call(c.access_table, name, "main", "main", origin);
    // Keeps the returned grants from being optimized away.
    benchmark::DoNotOptimize(grants);
  }
}

void BM_AuthorizeLocalPage(benchmark::State& state) {
  admit(state, std::string("https://") + settings::game_host + "/launcher", "plugin:window|set_size");
}
BENCHMARK(BM_AuthorizeLocalPage);

void BM_AuthorizeRemotePage(benchmark::State& state) {
  admit(state, std::string("https://") + settings::www_host + "/shop", "plugin:window|set_size");
}
BENCHMARK(BM_AuthorizeRemotePage);

void BM_AuthorizeRemoteRefused(benchmark::State& state) {
  admit(state, std::string("https://") + settings::web_host + "/", "plugin:window|set_size");
}
BENCHMARK(BM_AuthorizeRemoteRefused);

void BM_ClassifyPageOrigin(benchmark::State& state) {
  const auto& c = context();
  auto url = url::parse(std::string("https://") + settings::www_host + "/shop?x=1");
  for (auto _ : state) benchmark::DoNotOptimize(bridge::classify_page_origin(*url, c.built_in_config.page_url));
}
BENCHMARK(BM_ClassifyPageOrigin);

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(config::build_app_context(config::EmbeddedAssetTable{}));
}
// Builds the full context on every iteration and reports the time in microseconds.
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
