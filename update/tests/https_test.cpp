// Check and download against a real HTTPS server on loopback, through the
// build's own HTTP client.
#include <gtest/gtest.h>

#include <algorithm>

#include "update/tests/fixtures.h"
#include "update/tests/loopback_server.h"
#include "update/updater.h"

using namespace skelvane::update;
using namespace skelvane::update::testing;
using nlohmann::json;

namespace {

// One loopback server serves every test in the suite; it is made before the first test and deleted
// after the last. config and context are set afresh in SetUp for each test.
struct Https : ::testing::Test {
  static inline LoopbackServer* server = nullptr;
  static void SetUpTestSuite() { server = new LoopbackServer(signature_fixture_dir()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  UpdaterConfig config;
  UpdaterContext context;
  void SetUp() override {
    // Every test starts from the fixture key a.pub. The HTTP options come from the server so its
    // test CA is handed over; clearing ca_file makes requests fail further down.
    config.pubkey = fixture_base64("a.pub");
    context.package_name = "Skelvane";
    context.current_version = "0.8.3";
    context.executable_path = std::filesystem::path("/opt/skelvane/skelvane");
    context.installer_name = "nsis";
    context.user_agent = "skelvane-updater/0.8.3";
    context.http_options = server->options();
  }
  std::string url(const std::string& path) const { return server->base() + path; }

  // Requests the server saw, without the log requests themselves.
  json log() {
    // This client is built from the server's own options, so it is untouched by any test's changes
    // to context.http_options.
    auto client = make_system_http_client(server->options());
    std::string body;
    HttpHandlers h{[](const HttpHead&) { return true; },
                   [&](std::span<const uint8_t> p) {
                     body.append(reinterpret_cast<const char*>(p.data()), p.size());
                     return true;
                   }};
    auto head = (*client)->get({url("/log"), {}, "test", std::nullopt}, h);
    EXPECT_TRUE(head.ok()) << head.message();
    // nlohmann's parse throws if the body is not JSON, which fails the test with that exception.
    return json::parse(body);
  }
  // Each logged header is a [name, value] pair. Names are matched exactly, so callers spell them
  // as the log records them, and a repeated header yields several values in order.
  static std::vector<std::string> header_values(const json& request, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& h : request["headers"])
      if (h[0].get<std::string>() == name) values.push_back(h[1]);
    return values;
  }
};

TEST_F(Https, CheckWalksTheEndpoints) {
  // The 204 ends the walk with no update, even though the second endpoint would offer 0.9.0 over
  // the current 0.8.3, as the next test shows.
  config.endpoints = {url("/status/204"), url("/manifest/0.9.0/payload.bin/prehashed.minisig")};
  auto none = check_for_update(config, context, {});
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_FALSE(*none);

  // The 404 is passed over, but a body that is not JSON is an error that stops the walk before the
  // good manifest is reached.
  config.endpoints = {url("/status/404"), url("/notjson"), url("/manifest/0.9.0/payload.bin/prehashed.minisig")};
  auto bad = check_for_update(config, context, {});
  EXPECT_TRUE(bad.message().starts_with("error decoding response body: ")) << bad.message();

  // An endpoint that cannot be reached, then a 404: the request error stands.
  config.endpoints = {"https://127.0.0.1:1/latest.json", url("/status/404")};
  auto unreachable = check_for_update(config, context, {});
  EXPECT_TRUE(unreachable.message().starts_with("error sending request for url (https://127.0.0.1:1/latest.json)"))
      << unreachable.message();

  // When every endpoint gives only a failing status, the generic message is all that is reported.
  config.endpoints = {url("/status/500"), url("/status/404")};
  EXPECT_EQ(check_for_update(config, context, {}).message(), "Could not fetch a valid release JSON from the remote");
}

TEST_F(Https, CheckThenDownloadVerifiesTheInstaller) {
  // The placeholder is filled from the context, so the server sees ?v=0.8.3.
  config.endpoints = {url("/manifest/0.9.0/payload.bin/prehashed.minisig?v={{current_version}}")};
  CheckOptions check;
  // The same duplicated header goes to both the check and the download, so the log below shows how
  // each treats repeats.
  check.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}};
  auto found = check_for_update(config, context, check);
  ASSERT_TRUE(found.ok()) << found.message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.9.0");
  EXPECT_EQ(check_reply(1, **found)["date"], "2024-05-06T07:08:09Z");

  std::vector<json> messages;
  DownloadOptions download;
  download.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}};
  // Each event is converted from ordered_json to plain json through dump and parse so it can be
  // compared with the json literals.
  auto bytes = download_update(**found, download, context,
                               [&](const nlohmann::ordered_json& m) { messages.push_back(json::parse(m.dump())); });
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_EQ(bytes->size(), 100000u);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), json::parse(R"({"event":"Started","data":{"contentLength":100000}})"));
  EXPECT_EQ(messages.back(), json::parse(R"({"event":"Finished"})"));
  // Only Progress events may come between Started and Finished, and their chunk lengths must add
  // up to the 100000 bytes announced and received.
  uint64_t sum = 0;
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    sum += messages[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, 100000u);

  // What the server received: the check sent X-A once (the last value), the
  // download twice; each with its Accept and the updater's user agent.
  auto requests = log();
  const json* check_request = nullptr;
  const json* download_request = nullptr;
  for (const auto& r : requests) {
    const std::string path = r["path"];
    if (path == "/manifest/0.9.0/payload.bin/prehashed.minisig?v=0.8.3") check_request = &r;
    if (path == "/files/payload.bin") download_request = &r;
  }
  ASSERT_TRUE(check_request && download_request) << requests.dump();
  EXPECT_EQ(header_values(*check_request, "x-a"), std::vector<std::string>{"2"});
  EXPECT_EQ(header_values(*check_request, "accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header_values(*check_request, "User-Agent"), std::vector<std::string>{"skelvane-updater/0.8.3"});
  EXPECT_EQ(header_values(*download_request, "x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(header_values(*download_request, "accept"), std::vector<std::string>{"application/octet-stream"});
}

TEST_F(Https, DownloadWithoutLengthEmptyBodyAndStatus) {
  AvailableUpdate update;
  update.version = "0.9.0";
  update.pubkey = fixture_base64("a.pub");
  update.signature = fixture_base64("prehashed.minisig");
  std::vector<std::string> messages;
  auto sink = [&](const nlohmann::ordered_json& m) { messages.push_back(m.dump()); };

  // Without a length from the server, Started reports contentLength as null and the download still
  // completes.
  update.download_url = *skelvane::url::parse(url("/files/payload.bin?nolength"));
  auto bytes = download_update(update, {}, context, sink);
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_EQ(messages.front(), R"({"event":"Started","data":{"contentLength":null}})");

  messages.clear();
  // An empty body signed by empty.minisig verifies, and its only event is Finished: no Started and
  // no Progress.
  update.download_url = *skelvane::url::parse(url("/files/empty.bin"));
  update.signature = fixture_base64("empty.minisig");
  ASSERT_TRUE(download_update(update, {}, context, sink).ok());
  EXPECT_EQ(messages, std::vector<std::string>{R"({"event":"Finished"})"});

  update.download_url = *skelvane::url::parse(url("/status/404"));
  // A failing status ends the download with the status code and reason phrase wrapped in
  // backticks.
  EXPECT_EQ(download_update(update, {}, context, sink).message(),
            "`Download request failed with status: 404 Not Found`");
  update.download_url = *skelvane::url::parse(url("/status/503"));
  EXPECT_EQ(download_update(update, {}, context, sink).message(),
            "`Download request failed with status: 503 Service Unavailable`");
}

// A download is bounded by the announced length and, without one, by the
// limit; past either it fails and keeps nothing.
TEST_F(Https, DownloadBounds) {
  // 4 << 20 is 4194304 bytes, the figure the first two messages name; 4194305 is one byte over it.
  context.download_limit = 4 << 20;
  AvailableUpdate update;
  update.version = "0.9.0";
  update.pubkey = fixture_base64("a.pub");
  update.signature = fixture_base64("prehashed.minisig");
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"an endless body", "/endless", "the download is longer than the limit of 4194304 bytes"},
      {"a length over the limit", "/lying/4194305/10", "the download announces 4194305 bytes, more than the limit"},
      {"more than announced", "/lying/1000/200000/chunked", "the server sent more than the 1000 bytes it announced"},
      {"less than announced", "/lying/200000/1000", ""},
  };
  // The last case has an empty error, which find matches at position 0, so that case checks only
  // that the download fails without Finished.
  for (const auto& c : cases) {
    std::vector<std::string> events;
    update.download_url = *skelvane::url::parse(url(c.path));
    DownloadOptions options;
    options.timeout_ms = 120000;  // only ends a test the bound does not end
    auto bytes = download_update(update, options, context,
                                 [&](const nlohmann::ordered_json& m) { events.push_back(m["event"]); });
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_NE(bytes.message().find(c.error), std::string::npos) << c.name << ": " << bytes.message();
    EXPECT_TRUE(std::find(events.begin(), events.end(), "Finished") == events.end()) << c.name;
  }
}

// A server that sends too slowly fails the request without a time limit of
// the page's, for the check and the download alike.
TEST_F(Https, TricklingServersAreGivenUp) {
  // Fewer than 1024 bytes per second for a whole second counts as too slow, and both the trickling
  // manifest and the dripping download fall under this rule.
  context.http_options.low_speed_seconds = 1;
  context.http_options.low_speed_bytes_per_second = 1024;
  config.endpoints = {url("/trickle/600000")};
  CheckOptions check;
  check.timeout_ms = 120000;  // only ends a test the low-speed rule does not end
  auto checked = check_for_update(config, context, check);
  EXPECT_NE(checked.message().find("too slow"), std::string::npos) << checked.message();

  AvailableUpdate update;
  update.version = "0.9.0";
  update.download_url = *skelvane::url::parse(url("/drip/100"));
  DownloadOptions options;
  options.timeout_ms = 120000;
  // No event sink is given here, and the low-speed failure comes back in the error message.
  auto bytes = download_update(update, options, context, {});
  EXPECT_NE(bytes.message().find("too slow"), std::string::npos) << bytes.message();
}

TEST_F(Https, CertificatesAndHostNamesAreVerified) {
  // Builds a fresh client for each set of options and accepts any head and body, so only a
  // transport error makes the result fail.
  auto fetch = [&](const HttpClientOptions& options, const std::string& target) {
    auto client = make_system_http_client(options);
    EXPECT_TRUE(client.ok());
    return (*client)->get({target, {}, "test", 10000},
                          {[](const HttpHead&) { return true; }, [](auto) { return true; }});
  };
  EXPECT_TRUE(fetch(server->options(), url("/status/204")).ok());
  // The test CA is not trusted without being handed over.
  auto untrusted = server->options();
  untrusted.ca_file.clear();
  EXPECT_FALSE(fetch(untrusted, url("/status/204")).ok());
  // A certificate for another name.
  const std::string other = "https://other.skelvane.test:" + std::to_string(server->port()) + "/status/204";
  auto wrong = fetch(server->options("other.skelvane.test"), other);
  EXPECT_FALSE(wrong.ok());
  // A proxy the client cannot use fails before any request.
  auto proxy = server->options();
  proxy.proxy = "ftp://proxy.example/";
  EXPECT_FALSE(make_system_http_client(proxy).ok());
}

TEST_F(Https, TransportRuleCoversRedirectsAndTheDownload) {
  // Wraps a target in the server's redirect path, with every byte that is not alphanumeric
  // percent-encoded.
  auto redirect = [&](const std::string& to) { return url(redirect_path(to)); };
  const std::string refused_http = "refusing plain http", refused_credentials = "carries credentials";
  const std::string plain = "http://127.0.0.1:1/latest.json";  // nothing listens there
  const std::string secure = url("/status/204");
  const std::string with_credentials = "https://user:secret@" + secure.substr(8);
  struct Case {
    const char* name;
    std::string target;
    bool https_only;
    std::string error;  // empty: a 204 comes back; "refused": a transport error of its own
  } cases[] = {
      {"https to https", redirect(secure), true, ""},
      {"https to http", redirect(plain), true, refused_http},
      {"https to http with the escape", redirect(plain), false, "connect to server"},
      {"first URL http", plain, true, refused_http},
      {"credentials in the first URL", with_credentials, false, refused_credentials},
      {"credentials in a redirect", redirect(with_credentials), false, refused_credentials},
  };
  // Each case builds its own client from options carrying that case's https_only setting.
  for (const auto& c : cases) {
    auto options = server->options();
    options.https_only = c.https_only;
    auto client = make_system_http_client(options);
    ASSERT_TRUE(client.ok());
    auto head = (*client)->get({c.target, {}, "test", 10000},
                               {[](const HttpHead&) { return true; }, [](auto) { return true; }});
    // A case with an expected error must name it in the message, and no error message may repeat
    // the password from the URL.
    if (c.error.empty()) {
      ASSERT_TRUE(head.ok()) << c.name << ": " << head.message();
      EXPECT_EQ(head->status, 204) << c.name;
    } else {
      EXPECT_NE(head.message().find(c.error), std::string::npos) << c.name << ": " << head.message();
      EXPECT_EQ(head.message().find("secret"), std::string::npos) << c.name << ": " << head.message();
    }
  }

  // The updater asks for https unless the configuration allows plain http.
  AvailableUpdate update;
  update.version = "0.9.0";
  update.download_url = *skelvane::url::parse(plain);
  // Without insecure_transport the download refuses the plain URL. With it, the request goes out
  // and fails to connect to the port where nothing listens.
  EXPECT_NE(download_update(update, {}, context, {}).message().find(refused_http), std::string::npos);
  update.insecure_transport = true;
  EXPECT_NE(download_update(update, {}, context, {}).message().find("connect to server"), std::string::npos);
  // The check is refused too when an https endpoint redirects to plain http.
  config.endpoints = {redirect("http://127.0.0.1:1/latest.json")};
  EXPECT_NE(check_for_update(config, context, {}).message().find(refused_http), std::string::npos);
}

}  // namespace
