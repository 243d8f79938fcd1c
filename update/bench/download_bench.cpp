// Download and verify of a 64 MiB installer over loopback HTTPS, beside
// curl(1) fetching the same file to /dev/null, and the peak memory of the
// process beside the file size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>

#include "platform/codec/base64.h"
#include "testing/support/testsupport.h"
#include "update/tests/loopback_server.h"
#include "update/updater.h"

using namespace skelvane::update;

namespace {

// 64 << 20 is 67,108,864 bytes, the value that both throughput figures and the file_MiB counter
// use.
constexpr size_t kSize = size_t(64) << 20;

struct Setup {
  std::filesystem::path files;
  std::unique_ptr<testing::LoopbackServer> server;
  AvailableUpdate update;
  Setup() {
    std::random_device rd;
    files = std::filesystem::temp_directory_path() / ("skelvane-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(files);
    {
      // Written a MiB at a time, so the file never sits in this process's memory.
      std::mt19937_64 gen(7);
      // 131,072 eight-byte words make one MiB, so the loop below writes 64 chunks.
      std::vector<uint64_t> chunk((size_t(1) << 20) / 8);
      std::ofstream out(files / "big.bin", std::ios::binary);
      for (size_t done = 0; done < kSize; done += chunk.size() * 8) {
        for (auto& v : chunk) v = gen();
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
      }
    }
    const std::string dir = files.string();
    // The chained commands make a key pair without a password and sign big.bin into big.minisig
    // with a trusted comment naming the version set below. They then delete the secret key; with
    // &&, any failing step makes the exit status nonzero.
    const std::string cmd = "cd " + dir +
                            " && minisign -G -W -p k.pub -s k.key >/dev/null && minisign -S -s k.key -m big.bin -x "
                            "big.minisig -t version:0.9.0 >/dev/null && rm k.key";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed");
    server = std::make_unique<testing::LoopbackServer>(dir);
    update.version = "0.9.0";
    update.pubkey = skelvane::codec::base64_encode(skelvane::testing::read_file(dir + "/k.pub"));
    update.signature = skelvane::codec::base64_encode(skelvane::testing::read_file(dir + "/big.minisig"));
    update.download_url = *skelvane::url::parse(server->base() + "/files/big.bin");
  }
  // The server is stopped before its directory is removed, and the error_code form of remove_all
  // keeps a failed removal from throwing out of the destructor.
  ~Setup() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
  }
};

// The function-local static builds the file, signature and server once, on the first call and
// outside any timed loop. Both benchmarks then share it until the process exits.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_DownloadAndVerify(benchmark::State& state) {
  auto& s = setup();
  UpdaterContext context;
  context.user_agent = "skelvane-updater/0.8.3";
  context.http_options = s.server->options();
  for (auto _ : state) {
    auto bytes = download_update(s.update, {}, context, [](const nlohmann::ordered_json&) {});
    if (!bytes) state.SkipWithError(bytes.message().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB; it is the peak of the whole
  // process so far, not of this benchmark alone.
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
  state.counters["file_MiB"] = double(kSize) / (1 << 20);
}

void BM_CurlToDevNull(benchmark::State& state) {
  auto& s = setup();
  auto o = s.server->options();
  const std::string cmd =
      "curl -sf --cacert " + o.ca_file + " --resolve " + o.resolve + " -o /dev/null " + s.update.download_url.href();
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Wall time is measured because CPU time of this thread would not count the curl child process or
// work on other threads; each benchmark runs for at least three seconds.
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
