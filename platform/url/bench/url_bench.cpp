// Parser throughput: the shared URL data and typical page URLs. Each
// iteration parses one URL, so the time per iteration is the time per URL.
// The "allocs" counter is heap allocations per parse (result included).
#include <benchmark/benchmark.h>

// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "testing/support/testsupport.h"

namespace {
// Counts every call to the replaced operator new in the process. Relaxed ordering is enough
// because only the running total is read.
std::atomic<uint64_t> g_allocs{0};
}

// Replaces the global operator new for the whole binary so that every heap allocation is counted.
// A size of 0 is mapped to 1 because malloc(0) may return null, which would otherwise be reported
// as bad_alloc.
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the counting new came from malloc, so both the plain and the sized delete release it
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace skelvane::url {
namespace {

// The URL text with its base already parsed, so parsing the base is never part of the timed loop.
struct Input {
  std::string text;
  std::optional<Url> base;
};

// Passing false as the third argument makes nlohmann return a discarded value instead of throwing
// on malformed text. Entries that are not objects are skipped, and so are cases whose base fails
// to parse.
std::vector<Input> wpt_inputs() {
  std::vector<Input> out;
  const auto cases =
      nlohmann::json::parse(testing::read_file(testing::testdata_path("wpt/urltestdata.json")), nullptr, false);
  if (cases.is_discarded()) return out;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    Input in;
    in.text = c["input"].get<std::string>();
    if (!c["base"].is_null()) {
      auto b = parse(c["base"].get<std::string>());
      if (!b.ok()) continue;
      in.base = std::move(b.value());
    }
    out.push_back(std::move(in));
  }
  return out;
}

// Fixed, typical page URLs, none of them relative, so no base is needed.
std::vector<Input> page_inputs() {
  const char* urls[] = {
      "https://play.skelvane.gg/launcher",
      "https://play.skelvane.gg/hub?tab=news&lang=en-GB#latest",
      "https://play.skelvane.gg/deck/edit/7f3c2a9e-1b4d-4c8e-9a7f-2d6b5e8c1a03?slot=2",
      "https://www.skelvane.gg/album/season-4/cards?sort=rarity&order=desc&page=3",
      "https://skelvane.gg/shop/bundles/starter-pack?utm_source=launcher&utm_medium=client&utm_campaign=winter",
      "https://play.skelvane.gg/pvp/match/918273645?spectate=1#round-3",
      "https://play.skelvane.gg/profile/Player%20One/history?from=2026-01-01&to=2026-02-01",
      "https://storage.skelvane.gg/releases/0.8.3/latest.json",
      "https://storage.skelvane.gg/releases/0.8.3/Skelvane_0.8.3_x64-setup.exe",
      "http://localhost:3000/play?debug=true",
      "http://127.0.0.1:3000/tutorial/step/4",
      "https://skelvane.localhost/index.html",
      "https://cdn.skelvane.gg/assets/images/cards/large/ember-wyrm@2x.webp?v=1712345678",
      "https://play.skelvane.gg/hub/../shop/./offers?ref=banner",
      "https://accounts.example.com/oauth2/"
      "authorize?client_id=skelvane&redirect_uri=https%3A%2F%2Fplay.skelvane.gg%2Fcallback&response_type=code&scope="
      "openid%20profile&state=af0ifjsldkj",
      "https://play.skelvane.gg/",
  };
  std::vector<Input> out;
  for (const char* u : urls) out.push_back({u, std::nullopt});
  return out;
}

// Takes one input per iteration, round robin, wrapping back to the first after the last. Bytes add
// up each input's length for throughput. The allocation counter is the change in g_allocs over the
// loop divided by the iteration count; for example, 3000 allocations over 1000 iterations gives 3.
void run(benchmark::State& state, const std::vector<Input>& inputs) {
  size_t i = 0, bytes = 0;
  const uint64_t allocs_before = g_allocs.load();
  for (auto _ : state) {
    const Input& in = inputs[i];
    auto r = parse(in.text, in.base ? &*in.base : nullptr);
    // Keeps the parse result observable so the call is not optimized away.
    benchmark::DoNotOptimize(r);
    bytes += in.text.size();
    if (++i == inputs.size()) i = 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - allocs_before) /
                                                static_cast<double>(state.iterations()));
}

void BM_ParseWptInputs(benchmark::State& state) {
  static const std::vector<Input> inputs = wpt_inputs();
  run(state, inputs);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParsePageUrls(benchmark::State& state) {
  static const std::vector<Input> inputs = page_inputs();
  run(state, inputs);
}
BENCHMARK(BM_ParsePageUrls);

// Times parsing plus building the origin string. Inputs are parsed without a base, and this
// benchmark reports no allocation counter.
void BM_ParseAndReadOrigin(benchmark::State& state) {
  static const std::vector<Input> inputs = page_inputs();
  size_t i = 0;
  for (auto _ : state) {
    auto r = parse(inputs[i].text);
    std::string origin = r->origin();
    benchmark::DoNotOptimize(origin);
    if (++i == inputs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndReadOrigin);

}  // namespace
}  // namespace skelvane::url
