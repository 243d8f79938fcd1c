// The WinHTTP client against the loopback servers that a ctest setup step
// started on the host. Wine trusts only the host's own roots, so a CA made for
// the test cannot be trusted there: the HTTPS server shows that verification
// is on (its certificate is refused), the plain-HTTP twin carries the check
// and download through WinHTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include <chrono>

#include "platform/codec/base64.h"
#include "update/tests/fixtures.h"
#include "update/updater.h"

using namespace skelvane::update;
using namespace skelvane::update::testing;
using nlohmann::json;

namespace {

const std::string kServerDir = std::string("Z:") + SKELVANE_UPDATE_SERVER;

std::string port(const char* file) {
  auto text = skelvane::testing::read_file(kServerDir + "/" + file);
  return std::to_string(std::stoi(text));
}
std::string server_file(const std::string& name) { return skelvane::testing::read_file(kServerDir + "/files/" + name); }

skelvane::Result<HttpHead> fetch(const std::string& url, std::string* body = nullptr, bool https_only = false) {
  HttpClientOptions options;
  options.https_only = https_only;
  auto client = make_system_http_client(options);
  HttpHandlers h{[](const HttpHead&) { return true; },
                 [&](std::span<const uint8_t> p) {
                   if (body) body->append(reinterpret_cast<const char*>(p.data()), p.size());
                   return true;
                 }};
  return (*client)->get({url, {}, "test", 20000}, h);
}

TEST(WinHttp, RefusesAnUntrustedCertificate) {
  auto head = fetch("https://localhost:" + port("port") + "/status/204");
  ASSERT_FALSE(head.ok());
  EXPECT_NE(head.message().find("(os error 12"), std::string::npos) << head.message();
}

TEST(WinHttp, ChecksAndDownloads) {
  const std::string base = "http://localhost:" + port("plain-port");
  auto head = fetch(base + "/status/204");
  ASSERT_TRUE(head.ok()) << head.message();
  EXPECT_EQ(head->status, 204);

  UpdaterConfig config;
  config.insecure_transport = true;  // the twin speaks plain http
  config.pubkey = skelvane::codec::base64_encode(server_file("a.pub"));
  config.endpoints = {base + "/status/404", base + "/manifest/0.9.0/payload.bin/prehashed.minisig"};
  UpdaterContext context;
  context.package_name = "Skelvane";
  context.current_version = "0.8.3";
  context.executable_path = std::filesystem::path("C:\\skelvane\\skelvane.exe");
  context.installer_name = "nsis";
  context.user_agent = "skelvane-updater/0.8.3";
  CheckOptions check;
  check.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}};
  auto found = check_for_update(config, context, check);
  ASSERT_TRUE(found.ok()) << found.message();
  ASSERT_TRUE(*found);
  // The server names its download by the Host it was asked under.
  (*found)->download_url = *skelvane::url::parse(base + "/files/payload.bin");

  std::vector<std::string> events;
  DownloadOptions download;
  download.headers = HeaderPairs{{"X-A", "1"}, {"X-A", "2"}};
  auto bytes = download_update(**found, download, context,
                               [&](const nlohmann::ordered_json& m) { events.push_back(m["event"]); });
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), server_file("payload.bin"));
  EXPECT_EQ(events.front(), "Started");
  EXPECT_EQ(events.back(), "Finished");

  std::string log_text;
  ASSERT_TRUE(fetch(base + "/log", &log_text).ok());
  std::vector<std::string> check_values, download_values, accept;
  for (const auto& r : json::parse(log_text)) {
    for (const auto& h : r["headers"]) {
      const std::string name = h[0];
      if (r["path"] == "/files/payload.bin" && (name == "x-a" || name == "X-A")) download_values.push_back(h[1]);
      if (r["path"] == "/manifest/0.9.0/payload.bin/prehashed.minisig" && (name == "x-a" || name == "X-A"))
        check_values.push_back(h[1]);
      if (r["path"] == "/files/payload.bin" && (name == "accept" || name == "Accept")) accept.push_back(h[1]);
    }
  }
  EXPECT_EQ(check_values, std::vector<std::string>{"2"});
  EXPECT_EQ(download_values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(accept, std::vector<std::string>{"application/octet-stream"});

  (*found)->download_url = *skelvane::url::parse(base + "/status/404");
  EXPECT_EQ(download_update(**found, {}, context, {}).message(),
            "`Download request failed with status: 404 Not Found`");
}

// The https-to-http refusal itself needs a trusted https server, which Wine
// cannot have here; the Linux client's test covers it.
TEST(WinHttp, TransportRule) {
  const std::string host = "localhost:" + port("plain-port");
  auto redirect = [&](const std::string& to) { return "http://" + host + redirect_path(to); };
  auto followed = fetch(redirect("http://" + host + "/status/204"));
  ASSERT_TRUE(followed.ok()) << followed.message();
  EXPECT_EQ(followed->status, 204);
  auto plain = fetch("http://" + host + "/status/204", nullptr, true);
  EXPECT_NE(plain.message().find("refusing plain http"), std::string::npos) << plain.message();
  for (const std::string& target :
       {"http://user:secret@" + host + "/status/204", redirect("http://user:secret@" + host + "/status/204")}) {
    auto refused = fetch(target);
    EXPECT_NE(refused.message().find("carries credentials"), std::string::npos) << target << ": " << refused.message();
  }
}

// The proxy variables, set in this process for one request each.
struct ScopedEnvironment {
  std::vector<std::wstring> names;
  explicit ScopedEnvironment(const std::vector<std::pair<std::wstring, std::wstring>>& vars) {
    for (const auto& [name, value] : vars) {
      SetEnvironmentVariableW(name.c_str(), value.c_str());
      names.push_back(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
  }
};

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The path the plain server logged for its last request.
std::string last_logged_path(const std::string& base) {
  std::string log_text;
  if (!fetch(base + "/log", &log_text).ok()) return "";
  auto log = json::parse(log_text);
  return log.empty() ? "" : log.back()["path"].get<std::string>();
}

TEST(WinHttp, FollowsTheProxyVariables) {
  const std::string port_text = port("plain-port");
  const std::wstring proxy = wide("http://127.0.0.1:" + port_text);
  const std::string direct = "http://localhost:" + port_text + "/status/204";
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> vars;
    std::string url;
    bool proxied;  // the server saw the whole URL in the request line
  } cases[] = {
      {{{L"HTTP_PROXY", proxy}}, "http://proxied.test/status/204", true},
      {{{L"all_proxy", proxy}}, "http://proxied.test/status/204", true},
      {{{L"HTTP_PROXY", proxy}, {L"NO_PROXY", L"example.test, localhost"}}, direct, false},
      // HTTPS_PROXY carries https requests only: this http request goes direct.
      {{{L"HTTPS_PROXY", L"http://127.0.0.1:1"}}, direct, false},
  };
  for (const auto& c : cases) {
    {
      ScopedEnvironment env(c.vars);
      auto head = fetch(c.url);
      ASSERT_TRUE(head.ok()) << c.url << ": " << head.message();
      EXPECT_EQ(head->status, 204) << c.url;
    }
    // Windows leaves the default port out of the request line, Wine writes it.
    const std::string logged = last_logged_path("http://localhost:" + port_text);
    EXPECT_TRUE(logged.ends_with("/status/204")) << logged;
    EXPECT_EQ(logged.starts_with("http://proxied.test"), c.proxied) << c.url << ": " << logged;
  }
  ScopedEnvironment socks(
      std::vector<std::pair<std::wstring, std::wstring>>{{L"ALL_PROXY", L"socks5://127.0.0.1:1080"}});
  EXPECT_EQ(fetch("http://proxied.test/status/204").message(),
            "error sending request for url (http://proxied.test/status/204): the proxy of ALL_PROXY: builder error: "
            "unknown proxy scheme in `socks5://127.0.0.1:1080`");
}

TEST(WinHttp, TheTimeLimitCoversTheWholeRequest) {
  // Every byte comes well within WinHTTP's per-phase time-outs; only a limit
  // on the whole request ends it before the answer is complete.
  const std::string url = "http://localhost:" + port("plain-port") + "/trickle/6000";
  auto client = make_system_http_client({});
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  auto head = (*client)->get({url, {}, "test", 800}, {[](const HttpHead&) { return true; },
                                                      [&](std::span<const uint8_t> p) {
                                                        body.append(reinterpret_cast<const char*>(p.data()), p.size());
                                                        return true;
                                                      }});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.message(), "error sending request for url (" + url + "): operation timed out");
  EXPECT_TRUE(body.empty());
  EXPECT_LT(took, std::chrono::seconds(5));  // well before the server would have finished

  // With room enough the same answer arrives whole.
  body.clear();
  auto whole = (*client)->get({"http://localhost:" + port("plain-port") + "/trickle/300", {}, "test", 20000},
                              {[](const HttpHead&) { return true; },
                               [&](std::span<const uint8_t> p) {
                                 body.append(reinterpret_cast<const char*>(p.data()), p.size());
                                 return true;
                               }});
  ASSERT_TRUE(whole.ok()) << whole.message();
  EXPECT_EQ(body, "ok");
}

// The download's bounds and the low-speed rule through WinHTTP, against the
// plain server: an endless body, lying lengths, a server that trickles.
TEST(WinHttp, BoundsAndLowSpeed) {
  const std::string base = "http://localhost:" + port("plain-port");
  UpdaterContext context;
  context.user_agent = "skelvane-updater/0.8.3";
  context.download_limit = 4 << 20;
  AvailableUpdate update;
  update.version = "0.9.0";
  update.insecure_transport = true;
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/endless", "the download is longer than the limit of 4194304 bytes"},
      {"/lying/4194305/10", "the download announces 4194305 bytes, more than the limit"},
      {"/lying/1000/200000/chunked", "the server sent more than the 1000 bytes it announced"},
      {"/lying/200000/1000", ""},
  };
  for (const auto& c : cases) {
    update.download_url = *skelvane::url::parse(base + c.path);
    DownloadOptions options;
    options.timeout_ms = 120000;  // only ends a test the bound does not end
    std::vector<std::string> events;
    auto bytes = download_update(update, options, context,
                                 [&](const nlohmann::ordered_json& m) { events.push_back(m["event"]); });
    ASSERT_FALSE(bytes.ok()) << c.path;
    EXPECT_NE(bytes.message().find(c.error), std::string::npos) << c.path << ": " << bytes.message();
    EXPECT_TRUE(std::find(events.begin(), events.end(), "Finished") == events.end()) << c.path;
  }

  // Without a limit of the page's, a trickling head or body is given up.
  context.http_options.low_speed_seconds = 1;
  for (const char* path : {"/trickle/600000", "/drip/100"}) {
    auto client = make_system_http_client(context.http_options);
    auto head = (*client)->get({base + path, {}, "test", std::nullopt},
                               {[](const HttpHead&) { return true; }, [](std::span<const uint8_t>) { return true; }});
    EXPECT_NE(head.message().find("operation too slow: less than 1024 bytes per second over the last 1 seconds"),
              std::string::npos)
        << path << ": " << head.message();
  }
}

}  // namespace
