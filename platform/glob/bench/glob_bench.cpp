/*
 * Times Pattern::matches on the shapes it meets: window labels tried against the two built-in
 * label patterns, one exact label, a pattern with a set and wildcards, a URL scope ending in a
 * star, and a star-heavy near miss whose text length is the benchmark argument.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "platform/glob/glob.h"

namespace {

using skelvane::glob::Pattern;

// The window labels a page call can come from, and a few that are refused.
constexpr std::array<std::string_view, 6> kLabels = {"main", "game", "Main", "game2", "settings", "main/x"};

void BM_LabelPatterns(benchmark::State& state) {
  const auto game = Pattern::compile("game");
  const auto main = Pattern::compile("main");
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string_view label = kLabels[k++ % kLabels.size()];
    // As the admission rule uses them: "game" first, then "main".
    benchmark::DoNotOptimize(game->matches(label) || main->matches(label));
  }
  // Each iteration may evaluate two patterns, so items count as two per iteration, even when the
  // first match short-circuits the second.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LabelPatterns);

void BM_SingleLabelMatch(benchmark::State& state) {
  const auto main = Pattern::compile("main");
  // A pattern with no wildcard or set is decided by one byte comparison, so the automaton never
  // runs here.
  for (auto _ : state) benchmark::DoNotOptimize(main->matches("main"));
}
BENCHMARK(BM_SingleLabelMatch);

void BM_WildcardLabel(benchmark::State& state) {
  const auto p = Pattern::compile("m[a-z]?n*");
  for (auto _ : state) benchmark::DoNotOptimize(p->matches("main"));
}
BENCHMARK(BM_WildcardLabel);

void BM_OpenerScopeUrl(benchmark::State& state) {
  const auto p = Pattern::compile("https://play.skelvane.gg/*");
  for (auto _ : state) {
    benchmark::DoNotOptimize(p->matches("https://play.skelvane.gg/launcher?room=12#lobby"));
  }
}
BENCHMARK(BM_OpenerScopeUrl);

void BM_StarsNearMiss(benchmark::State& state) {
  const auto p = Pattern::compile("*a*a*a*b");
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(p->matches(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StarsNearMiss)->Arg(1000)->Arg(100000);

}  // namespace
