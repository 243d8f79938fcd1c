// One whole download and verification as the updater makes it, for
// bench.py, which times the process and reads its peak memory.
//
// update_download_run <url> <public key file> <signature file> <CA file> <host:port:address>
// prints: <bytes> <ms for the download and its check> <ms for the signature check alone>
//         <CPU ms of the process up to the end of the download, all threads>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "platform/codec/base64.h"
#include "testing/support/testsupport.h"
#include "update/signature.h"
#include "update/updater.h"

using namespace skelvane::update;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <url> <public key file> <signature file> <CA file> <host:port:address>\n", argv[0]);
    return 2;
  }
  auto url = skelvane::url::parse(argv[1]);
  if (!url) {
    std::fprintf(stderr, "%s\n", url.message().c_str());
    return 2;
  }
  AvailableUpdate update;
  update.version = "0.9.0";
  update.download_url = *url;
  update.pubkey = skelvane::codec::base64_encode(skelvane::testing::read_file(argv[2]));
  update.signature = skelvane::codec::base64_encode(skelvane::testing::read_file(argv[3]));
  UpdaterContext context;
  context.user_agent = "skelvane-updater/0.8.3";
  context.http_options.ca_file = argv[4];
  context.http_options.resolve = argv[5];

  // The client checks for the update before it downloads it, so its HTTP
  // library is loaded and set up by then.
  if (auto http = context.http(context.http_options); !http) {
    std::fprintf(stderr, "%s\n", http.message().c_str());
    return 1;
  }

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // Each message is written out as the service writes it for the page channel.
  size_t message_bytes = 0;
  auto bytes =
      download_update(update, {}, context, [&](const nlohmann::ordered_json& m) { message_bytes += m.dump().size(); });
  const auto downloaded = clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.message().c_str());
    return 1;
  }
  if (message_bytes == 0) return 1;  // no progress message was made
  auto again = update_signature_check(*bytes, update.signature, update.pubkey, update.version, false);
  const auto verified = clock::now();
  if (!again) {
    std::fprintf(stderr, "%s\n", again.message().c_str());
    return 1;
  }
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto tv_ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  std::printf("%zu %.1f %.1f %.1f\n", bytes->size(), ms(downloaded - start), ms(verified - downloaded),
              tv_ms(usage.ru_utime) + tv_ms(usage.ru_stime));
  return 0;
}
