// The update operations over a scripted HTTP client: the endpoint loop, the
// version and platform rules, progress messages and the signature check.
#include "update/updater.h"

// Replies are written as short aggregates with their trailing members left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "testing/support/testsupport.h"
#include "update/tests/fixtures.h"

using namespace skelvane::update;
using namespace skelvane::update::testing;
using nlohmann::json;

namespace {

struct Reply {
  int status = 200;
  std::string body;
  HttpHeaders headers;
  std::string error;              // a transport error instead of a reply
  bool break_after_head = false;  // the body breaks off
  size_t piece = 0;               // 0: the body in one piece
  size_t generated = 0;           // a body of this many bytes made piece by piece, never held whole
};

// Answers by URL and records every request.
struct Script {
  std::map<std::string, Reply> replies;
  std::vector<HttpRequest> requests;
  std::vector<HttpClientOptions> clients;

  HttpClientFactory factory() {
    return [this](const HttpClientOptions& options) -> skelvane::Result<std::unique_ptr<HttpClient>> {
      clients.push_back(options);
      if (options.proxy && options.proxy->starts_with("ftp:")) return skelvane::Error{"unsupported proxy"};
      return std::unique_ptr<HttpClient>(new Client(this));
    };
  }

  struct Client : HttpClient {
    explicit Client(Script* s) : script(s) {}
    Script* script;
    skelvane::Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) override {
      script->requests.push_back(request);
      auto it = script->replies.find(request.url);
      if (it == script->replies.end()) return skelvane::Error{"error sending request: connection refused"};
      const Reply& r = it->second;
      if (!r.error.empty()) return skelvane::Error{r.error};
      HttpHead head{r.status, r.headers};
      if (!handlers.on_head(head)) return head;
      if (r.break_after_head) return skelvane::Error{"connection reset"};
      if (r.generated) {
        const std::vector<uint8_t> bytes(r.piece, 0x5a);
        for (size_t at = 0; at < r.generated; at += r.piece)
          if (!handlers.on_piece({bytes.data(), std::min(r.piece, r.generated - at)})) break;
        return head;
      }
      const size_t piece = r.piece ? r.piece : std::max<size_t>(r.body.size(), 1);
      for (size_t at = 0; at < r.body.size(); at += piece) {
        const std::string_view part = std::string_view(r.body).substr(at, piece);
        if (!handlers.on_piece({reinterpret_cast<const uint8_t*>(part.data()), part.size()})) break;
      }
      return head;
    }
  };
};

const std::string kA = "https://a.example/latest.json";
const std::string kB = "https://b.example/latest.json";
const std::string kDownload = "https://dl.example/Skelvane_0.9.0_x64-setup.exe";

std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version": ")" + version + R"(", "notes": "fixes", "pub_date": "2024-05-06T07:08:09+02:00", )" +
         (extra.empty() ? R"("platforms": {"windows-x86_64-nsis": {"url": ")" + kDownload + R"(", "signature": "sig"}})"
                        : extra) +
         "}";
}

struct Fixture : ::testing::Test {
  Script script;
  UpdaterConfig config;
  UpdaterContext context;
  void SetUp() override {
    config.endpoints = {kA, kB};
    config.pubkey = "key";
    config.install_mode = InstallMode::Quiet;
    context.package_name = "Skelvane";
    context.current_version = "0.8.3";
    context.executable_path = std::filesystem::path("/opt/skelvane/skelvane");
    context.launch_arguments = {"/opt/skelvane/skelvane", "skelvane://x"};
    context.link_schemes = {"skelvane"};
    context.installer_name = "nsis";
    context.user_agent = "skelvane-updater/0.8.3";
    context.http = script.factory();
  }
  skelvane::Result<std::optional<AvailableUpdate>> check(CheckOptions options = {}) {
    return check_for_update(config, context, options);
  }
  std::vector<std::string> asked() const {
    std::vector<std::string> urls;
    for (auto& r : script.requests) urls.push_back(r.url);
    return urls;
  }
};

using Check = Fixture;

TEST_F(Check, EndpointOrderStatusAndErrorRules) {
  // 204 first: no update, B is not asked.
  script.replies[kA] = {204};
  script.replies[kB] = {200, manifest("0.9.0")};
  auto r = check();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(asked(), std::vector<std::string>{kA});

  // A unreachable, B 404: the request error of A stands.
  script = {};
  context.http = script.factory();
  script.replies[kA] = {0, "", {}, "error sending request for url (a): Connection refused"};
  script.replies[kB] = {404, "nope"};
  EXPECT_EQ(check().message(), "error sending request for url (a): Connection refused");
  EXPECT_EQ(asked(), (std::vector<std::string>{kA, kB}));

  // A gives JSON that is no manifest, B a good one: B is used.
  script.replies[kA] = {200, R"({"hello": 1})"};
  script.replies[kB] = {200, manifest("0.9.0")};
  r = check();
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.9.0");

  // Both non-2xx.
  script.replies[kA] = {500, ""};
  script.replies[kB] = {302, ""};
  EXPECT_EQ(check().message(), "Could not fetch a valid release JSON from the remote");

  // A gives a body that is not JSON: the call ends, B is not asked.
  script.requests.clear();
  script.replies[kA] = {200, "<html>"};
  auto bad = check();
  EXPECT_TRUE(bad.message().starts_with("error decoding response body: ")) << bad.message();
  EXPECT_EQ(asked(), std::vector<std::string>{kA});
  // So does an empty body, and a body that breaks off.
  script.replies[kA] = {200, ""};
  EXPECT_FALSE(check().ok());
  script.requests.clear();
  script.replies[kA] = {200, manifest("0.9.0"), {}, "", true};
  EXPECT_TRUE(check().message().starts_with("error decoding response body: "));
  EXPECT_EQ(asked(), std::vector<std::string>{kA});

  // Both manifests unreadable: the last reading error.
  script.replies[kA] = {200, R"({"version": "0.9.0", "url": "https://x/"})"};
  script.replies[kB] = {200, R"({"version": "0.9.0", "signature": "s"})"};
  EXPECT_EQ(check().message(), "the `url` field was not set on the updater response");
  // A reading error, then an unreachable endpoint: the request error is the last.
  script.replies.erase(kB);
  EXPECT_EQ(check().message(), "error sending request: connection refused");
}

// A manifest too long or nested too deeply ends the check with a clear error
// while it is read: the body stops at the bound, nothing deep is built.
TEST_F(Check, ManifestSizeAndDepthAreBounded) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string padded =
      manifest("0.9.0", R"("notes": ")" + std::string(2 << 20, 'x') + R"(", "url": "https://x/", "signature": "s")");
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"deep value alone", deep, "error decoding response body: JSON nested deeper than 128 levels"},
      {"deep value in a member",
       manifest("0.9.0", R"("notes": )" + deep + R"(, "url": "https://x/", "signature": "s")"),
       "error decoding response body: JSON nested deeper than 128 levels"},
      {"too long", padded, "error decoding response body: the manifest is longer than the limit of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    script.replies[kA] = {200, c.body, {}, "", false, 64 * 1024};
    script.replies[kB] = {200, manifest("0.9.0")};
    script.requests.clear();
    EXPECT_EQ(check().message(), c.error) << c.name;
    EXPECT_EQ(asked(), std::vector<std::string>{kA}) << c.name;
  }
  // A manifest well within both bounds still reads.
  script.replies[kA] = {200, manifest("0.9.0", R"("x": )" + std::string(100, '[') + std::string(100, ']') +
                                                   R"(, "url": "https://x/", "signature": "s")")};
  EXPECT_TRUE(check().ok());
}

TEST_F(Check, RequestsAndStoredRecord) {
  script.replies["https://a.example/latest.json?v=0.8.3&t=windows-aarch64&b=nsis"] = {
      200,
      manifest("v0.9.0", R"("platforms": {"windows-aarch64": {"url": "https://dl.example/arm", "signature": "s"}})")};
  config.endpoints = {"https://a.example/latest.json?v={{current_version}}&t={{target}}&b={{bundle_type}}"};
  CheckOptions options;
  options.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}, {"Authorization", "Bearer t"}};
  options.timeout_ms = 1500;
  options.proxy = "http://proxy.example:3128";
  options.target = "windows-aarch64";
  auto r = check(options);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(*r);
  ASSERT_EQ(script.requests.size(), 1u);
  const auto& req = script.requests[0];
  EXPECT_EQ(req.headers, (HttpHeaders{{"x-a", "2"}, {"authorization", "Bearer t"}, {"accept", "application/json"}}));
  EXPECT_EQ(req.user_agent, "skelvane-updater/0.8.3");
  EXPECT_EQ(req.timeout_ms, 1500u);
  EXPECT_EQ(script.clients[0].proxy, "http://proxy.example:3128/");
  EXPECT_TRUE(script.clients[0].https_only);
  // The page's limit comes on top of the client's own time-outs.
  EXPECT_EQ(script.clients[0].connect_timeout_ms, skelvane::limits::kUpdateConnectTimeoutMs);
  EXPECT_EQ(script.clients[0].low_speed_seconds, skelvane::limits::kUpdateLowSpeedSeconds);
  EXPECT_EQ(script.clients[0].low_speed_bytes_per_second, skelvane::limits::kUpdateLowSpeedBytesPerSecond);

  const AvailableUpdate& u = **r;
  EXPECT_EQ(u.headers, (HeaderList{{"x-a", "2"}, {"authorization", "Bearer t"}}));  // without Accept
  EXPECT_EQ(u.download_url.href(), "https://dl.example/arm");
  EXPECT_TRUE(u.restart);
  EXPECT_EQ(u.install_mode, InstallMode::Quiet);
  EXPECT_EQ(u.launch_arguments, context.launch_arguments);
  EXPECT_EQ(u.link_schemes, context.link_schemes);
  EXPECT_FALSE(u.insecure_transport);
  EXPECT_EQ(
      check_reply(42, u).dump(),
      R"({"rid":42,"currentVersion":"0.8.3","version":"0.9.0","date":"2024-05-06T07:08:09+02:00","body":"fixes",)"
      R"("rawJson":{"notes":"fixes","platforms":{"windows-aarch64":{"signature":"s","url":"https://dl.example/arm"}},)"
      R"("pub_date":"2024-05-06T07:08:09+02:00","version":"v0.9.0"}})");

  // An Accept header of the page is kept instead of the check's own.
  options.headers = HeaderPairs{{"accept", "text/json"}};
  ASSERT_TRUE(check(options).ok());
  EXPECT_EQ(script.requests.back().headers, (HttpHeaders{{"accept", "text/json"}}));

  // The insecure-transport escape reaches the check's client and the record.
  config.insecure_transport = true;
  auto insecure = check(options);
  ASSERT_TRUE(insecure.ok()) << insecure.message();
  EXPECT_FALSE(script.clients.back().https_only);
  EXPECT_TRUE((*insecure)->insecure_transport);
}

TEST_F(Check, VersionAndPlatformRules) {
  struct Case {
    std::string body;
    bool allow_downgrades;
    std::string expect;  // "none", "update" or the error text
  } cases[] = {
      {manifest("0.8.3"), false, "none"},
      {manifest("0.8.2"), false, "none"},
      {manifest("0.8.2"), true, "update"},
      {manifest("0.8.3-beta"), false, "none"},
      {manifest("0.9.0-beta.1"), false, "update"},
      {manifest("0.8.3+build.2"), false, "update"},
      {manifest("vv0.9.0"), false, "update"},
      {manifest("0.9.0", R"("platforms": {"windows-x86_64": {"url": "https://d/", "signature": "s"}})"), false,
       "update"},
      {manifest("0.9.0", R"("platforms": {"windows-x86_64-msi": {"url": "https://d/", "signature": "s"}})"), false,
       R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)"},
      {manifest("0.9.0", R"("url": "https://d/", "signature": "s")"), false, "update"},
      {manifest(
           "0.9.0",
           R"("url": "https://d/", "signature": "s", "platforms": {"x": {"url": "https://d/", "signature": "s"}})"),
       false,
       R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)"},
  };
  for (const auto& c : cases) {
    script.replies[kA] = {200, c.body};
    config.allow_downgrades = c.allow_downgrades;
    auto r = check();
    const std::string got = !r.ok() ? r.message() : *r ? "update" : "none";
    EXPECT_EQ(got, c.expect) << c.body;
  }
}

TEST_F(Check, SetupErrors) {
  CheckOptions bad_header;
  bad_header.headers = HeaderPairs{{"a b", "1"}};
  EXPECT_EQ(check(bad_header).message(), "invalid HTTP header name");
  CheckOptions bad_proxy;
  bad_proxy.proxy = "not a url";
  EXPECT_FALSE(check(bad_proxy).ok());
  CheckOptions refused_proxy;
  refused_proxy.proxy = "ftp://proxy.example/";
  script.replies[kA] = {0, "", {}, "unreachable"};
  EXPECT_EQ(check(refused_proxy).message(), "unsupported proxy");  // ends at once
  EXPECT_TRUE(script.requests.empty());

  config.endpoints.clear();
  EXPECT_EQ(check().message(), "Updater does not have any endpoints set.");
  config.endpoints = {kA};
  context.executable_path = skelvane::Error{"no executable path"};
  EXPECT_EQ(check().message(), "no executable path");
  context.executable_path = std::filesystem::path("skelvane");
  EXPECT_EQ(check().message(), "Failed to determine updater package extract path.");
  context.executable_path = std::filesystem::path("/opt/skelvane");
  config.endpoints = {"https://a.example/{{target}}"};
  CheckOptions target;
  target.target = "bad target";  // makes no URL after the replacement
  EXPECT_FALSE(check(target).ok());
}

TEST(ContentLength, AnnouncedLength) {
  struct Case {
    HttpHeaders headers;
    std::optional<uint64_t> length;
  } cases[] = {
      {{{"Content-Length", "123"}}, 123},
      {{{"content-length", "+7"}}, 7},
      {{{"Content-Length", "18446744073709551615"}}, UINT64_MAX},
      {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
      {{{"Content-Length", "-1"}}, std::nullopt},
      {{{"Content-Length", "12a"}}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Content-Length", "1\x80"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(announced_length(c.headers), c.length);
}

struct Download : Fixture {
  AvailableUpdate update;
  std::vector<std::string> messages;
  ProgressSink sink = [this](const nlohmann::ordered_json& m) { messages.push_back(m.dump()); };

  void SetUp() override {
    Fixture::SetUp();
    update.current_version = "0.8.3";
    update.version = "0.9.0";
    update.download_url = *skelvane::url::parse(kDownload);
    update.signature = fixture_base64("prehashed.minisig");
    update.pubkey = fixture_base64("a.pub");
    update.headers = {{"x-check", "1"}};
    update.package_name = "Skelvane";
  }
};

TEST_F(Download, StreamsProgressAndVerifies) {
  const std::string payload = fixture_text("payload.bin");
  script.replies[kDownload] = {200, payload, {{"Content-Length", std::to_string(payload.size())}}, "", false, 40000};
  auto bytes = download_update(update, {}, context, sink);
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload);
  EXPECT_EQ(messages, (std::vector<std::string>{R"({"event":"Started","data":{"contentLength":100000}})",
                                                R"({"event":"Progress","data":{"chunkLength":40000}})",
                                                R"({"event":"Progress","data":{"chunkLength":40000}})",
                                                R"({"event":"Progress","data":{"chunkLength":20000}})",
                                                R"({"event":"Finished"})"}));
  EXPECT_EQ(script.requests[0].headers, (HttpHeaders{{"x-check", "1"}, {"accept", "application/octet-stream"}}));
  EXPECT_FALSE(script.requests[0].timeout_ms);
  EXPECT_TRUE(script.clients[0].https_only);

  // The page's headers replace the check's; a name given twice is sent twice.
  messages.clear();
  script.replies[kDownload].headers.clear();
  DownloadOptions options;
  options.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}};
  options.timeout_ms = 9000;
  ASSERT_TRUE(download_update(update, options, context, sink).ok());
  EXPECT_EQ(script.requests[1].headers,
            (HttpHeaders{{"x-a", "1"}, {"x-a", "2"}, {"accept", "application/octet-stream"}}));
  EXPECT_EQ(script.requests[1].timeout_ms, 9000u);
  EXPECT_EQ(messages.front(), R"({"event":"Started","data":{"contentLength":null}})");
}

TEST_F(Download, FailuresKeepTheMessagesSentSoFar) {
  const std::string payload = fixture_text("payload.bin");
  script.replies[kDownload] = {404, "missing"};
  EXPECT_EQ(download_update(update, {}, context, sink).message(),
            "`Download request failed with status: 404 Not Found`");
  script.replies[kDownload] = {599, ""};
  EXPECT_EQ(download_update(update, {}, context, sink).message(),
            "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_TRUE(messages.empty());

  // Tampered bytes: every message was sent, then the signature check fails.
  std::string tampered = payload;
  tampered[500] ^= 1;
  script.replies[kDownload] = {200, tampered};
  EXPECT_EQ(download_update(update, {}, context, sink).message(), "The signature verification failed");
  EXPECT_EQ(messages.back(), R"({"event":"Finished"})");

  // An empty body sends Finished alone and checks zero bytes.
  messages.clear();
  script.replies[kDownload] = {200, ""};
  EXPECT_EQ(download_update(update, {}, context, sink).message(), "The signature verification failed");
  EXPECT_EQ(messages, std::vector<std::string>{R"({"event":"Finished"})"});
  update.signature = fixture_base64("empty.minisig");
  EXPECT_TRUE(download_update(update, {}, context, sink).ok());

  // A body that breaks off: no Finished.
  messages.clear();
  script.replies[kDownload] = {200, payload, {}, "connection reset", false};
  EXPECT_EQ(download_update(update, {}, context, sink).message(), "connection reset");
  EXPECT_TRUE(messages.empty());

  // A release version the signature does not name.
  update.signature = fixture_base64("prehashed.minisig");
  update.version = "0.9.1";
  script.replies[kDownload] = {200, payload};
  EXPECT_TRUE(
      download_update(update, {}, context, sink).message().starts_with("The update was signed for version 0.9.0"));
}

TEST_F(Download, BodyEndsAtTheAnnouncedLengthAndTheLimit) {
  const std::string payload = fixture_text("payload.bin");  // 100000 bytes
  auto has_finished = [&] {
    return std::find(messages.begin(), messages.end(), R"({"event":"Finished"})") != messages.end();
  };
  struct Case {
    const char* name;
    uint64_t limit;
    std::optional<uint64_t> announced;
    std::string error;  // empty: the download succeeds
  } cases[] = {
      {"exactly the limit", 100000, std::nullopt, ""},
      {"exactly the announced length", 200000, 100000, ""},
      {"one byte over the limit", 99999, std::nullopt,
       "error decoding response body: the download is longer than the limit of 99999 bytes"},
      {"one byte over the announced length", 200000, 99999,
       "error decoding response body: the server sent more than the 99999 bytes it announced"},
      {"shorter than announced", 200000, 100001,
       "error decoding response body: the body ended after 100000 of the 100001 bytes announced"},
      {"an announced length over the limit", 99999, 100000,
       "error decoding response body: the download announces 100000 bytes, more than the limit of 99999 bytes"},
  };
  for (const auto& c : cases) {
    messages.clear();
    context.download_limit = c.limit;
    HttpHeaders headers;
    if (c.announced) headers.emplace_back("Content-Length", std::to_string(*c.announced));
    script.replies[kDownload] = {200, payload, headers, "", false, 30000};
    auto bytes = download_update(update, {}, context, sink);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.message();
      EXPECT_EQ(bytes->size(), payload.size()) << c.name;
    } else {
      EXPECT_EQ(bytes.message(), c.error) << c.name;
      EXPECT_FALSE(has_finished()) << c.name;
    }
  }
  // Refused from the head alone: no byte is read.
  EXPECT_TRUE(messages.empty());
}

// A download that announces no length ends at the limit; on the way it holds
// little more than the bytes received, never an old and a new block at once.
TEST_F(Download, WithoutALengthStaysNearTheLimitOnTheWay) {
  constexpr size_t limit = size_t(136) << 20;  // just past a power of two
  context.download_limit = limit;
  script.replies[kDownload] = {200, "", {}, "", false, size_t(1) << 20, limit};
  if (!skelvane::testing::reset_peak_memory()) GTEST_SKIP() << "no trustworthy mark of peak memory here";
  const size_t before = skelvane::testing::resident_memory().first;
  auto bytes = download_update(update, {}, context, sink);
  const size_t peak = skelvane::testing::resident_memory().second;
  EXPECT_EQ(bytes.message(), "The signature verification failed");  // a made-up body
  EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
  EXPECT_LT(peak - before, limit + limit / 8)
      << "peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before, for " << (limit >> 20) << " MiB";
}

#ifndef _WIN32
// Runs `body` in a child process whose address space may grow by `headroom`
// bytes past what it has now, and gives what it wrote, or how it ended.
std::string run_under_memory_bound(size_t headroom, const std::function<std::string()>& body) {
  std::ifstream status("/proc/self/status");
  size_t used_kib = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) used_kib = std::stoull(line.substr(7));
  int out[2];
  if (used_kib == 0 || pipe(out) != 0) return "no child";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const rlimit bound{used_kib * 1024 + headroom, used_kib * 1024 + headroom};
    std::string text = setrlimit(RLIMIT_AS, &bound) == 0 ? body() : "no bound";
    const ssize_t n = write(out[1], text.data(), text.size());
    _exit(n == ssize_t(text.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string text;
  char piece[4096];
  for (int waited_ms = 0; waited_ms < 120000;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (ready == 0) {
      waited_ms += 1000;
      continue;
    }
    const ssize_t n = ready > 0 ? read(out[0], piece, sizeof piece) : -1;
    if (n <= 0) break;
    text.append(piece, size_t(n));
  }
  close(out[0]);
  kill(child, SIGKILL);  // a child still running past the wait
  int code = 0;
  waitpid(child, &code, 0);
  if (!WIFEXITED(code) || WEXITSTATUS(code) != 0)
    text += " [the child ended with " + std::to_string(WIFEXITED(code) ? WEXITSTATUS(code) : -WTERMSIG(code)) + "]";
  return text;
}

// Without a length the room grows with the bytes: a download far below the
// limit needs no address space for the limit.
TEST_F(Download, WithoutALengthTakesNoRoomForTheLimit) {
  context.download_limit = size_t(512) << 20;
  const size_t size = size_t(64) << 20;
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced);
    HttpHeaders headers;
    if (announced) headers.emplace_back("Content-Length", std::to_string(size));
    script.replies[kDownload] = {200, "", headers, "", false, size_t(1) << 20, size};
    const std::string result = run_under_memory_bound(size_t(200) << 20, [&] {
      auto bytes = download_update(update, {}, context, {});
      return bytes ? std::to_string(bytes->size()) : bytes.message();
    });
    EXPECT_EQ(result, "The signature verification failed");  // every byte arrived; a made-up body
  }
}

// Memory that runs out mid-download is the download's error, never a stop;
// its memory is given back, so the next download works.
TEST_F(Download, OutOfMemoryIsTheDownloadsError) {
  context.download_limit = size_t(2) << 30;
  const size_t size = size_t(1) << 30;
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced);
    HttpHeaders headers;
    if (announced) headers.emplace_back("Content-Length", std::to_string(size));
    script.replies[kDownload] = {200, "", headers, "", false, size_t(1) << 20, size};
    const std::string result = run_under_memory_bound(size_t(160) << 20, [&] {
      messages.clear();
      auto bytes = download_update(update, {}, context, sink);
      std::string text = bytes.message();
      if (!messages.empty() && messages.back() == R"({"event":"Finished"})") text += " [finished]";
      update.signature = fixture_base64("empty.minisig");
      script.replies[kDownload] = {200, ""};
      auto again = download_update(update, {}, context, {});
      return text + (again ? " / again" : " / " + again.message());
    });
    EXPECT_TRUE(result.starts_with("error decoding response body: out of memory for the download after ")) << result;
    EXPECT_TRUE(result.ends_with(" bytes / again")) << result;
  }
}
#endif

#ifdef _WIN32
// Private memory the process has committed, by the system's record of each region.
size_t committed_bytes() {
  size_t sum = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const uint8_t* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize)
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) sum += info.RegionSize;
  return sum;
}

// Without a length the memory is committed as the bytes arrive, not for the
// limit at the start (a machine short of commit charge would fail there).
TEST_F(Download, WithoutALengthCommitsAsTheBytesArrive) {
  context.download_limit = size_t(512) << 20;
  script.replies[kDownload] = {200, "", {}, "", false, size_t(1) << 20, size_t(16) << 20};
  const size_t before = committed_bytes();
  size_t most = before;
  auto bytes = download_update(update, {}, context,
                               [&](const nlohmann::ordered_json&) { most = std::max(most, committed_bytes()); });
  EXPECT_EQ(bytes.message(), "The signature verification failed");  // every byte arrived; a made-up body
  EXPECT_LT(most - before, size_t(64) << 20) << (most - before) / 1024 / 1024 << " MiB committed on the way";
}
#endif

TEST_F(Download, InstallChecksTheBytesAgain) {
  auto payload = fixture_bytes("payload.bin");
  payload[0] ^= 1;
  InstallHooks hooks;
  bool cleaned = false;
  hooks.before_start = [&] { cleaned = true; };
  EXPECT_EQ(install_downloaded_update(update, payload, false, hooks).message(), "The signature verification failed");
  EXPECT_FALSE(cleaned);
  // Verified bytes that are no installer.
  payload[0] ^= 1;
  EXPECT_EQ(install_downloaded_update(update, payload, std::nullopt, hooks).message(), "invalid updater binary format");
}

}  // namespace
