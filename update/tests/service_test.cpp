// The page calls of the "updater" service, end to end through the adapters:
// argument reading, the resource table, the progress channel and the replies.
#include "update/service.h"

#include "platform/common/limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "update/tests/fixtures.h"

using namespace skelvane;
using namespace skelvane::update;
using namespace skelvane::update::testing;

namespace {

// A fake web view host with one view, labelled main. Every script the service evaluates is
// appended to scripts in order, which is how the tests read the channel messages sent to the page.
struct Host : bridge::BridgeHost {
  bridge::WebViewInfo view{"main", "main", 1};
  std::vector<std::string> scripts;
  // Looks a view up by label only; any other label finds nothing.
  std::optional<bridge::WebViewInfo> find_webview(std::string_view label) override {
    if (label == view.label) return view;
    return std::nullopt;
  }
  std::vector<bridge::WebViewInfo> webviews() override { return {view}; }
  Result<void> evaluate_script(const bridge::WebViewInfo&, std::string script) override {
    scripts.push_back(std::move(script));
    return {};
  }
};

// Runs each task at once, so a test sees its answer right after the call.
struct InlineRuntime : bridge::TaskRuntime {
  void spawn(std::function<void()> task) override { task(); }
  size_t worker_count() const override { return 1; }
  bool on_worker_thread() const override { return true; }
};

// One reply per URL: status and body.
struct Web {
  // Keyed by the exact request URL, so a URL with a different query string finds no reply.
  std::map<std::string, std::pair<int, std::string>> replies;
  HttpClientFactory factory() {
    // Each client keeps a raw pointer back to this Web, so replies changed after SetUp reach later
    // requests. The Web must outlive every client the service makes.
    return [this](const HttpClientOptions&) -> Result<std::unique_ptr<HttpClient>> {
      return std::unique_ptr<HttpClient>(new Client(this));
    };
  }
  struct Client : HttpClient {
    explicit Client(Web* w) : web(w) {}
    Web* web;
    Result<HttpHead> get(const HttpRequest& request, const HttpHandlers& handlers) override {
      auto it = web->replies.find(request.url);
      // A URL with no reply fails the request with no head, as an unreachable server would.
      if (it == web->replies.end()) return Error{"unreachable"};
      HttpHead head{it->second.first, {}};
      // The body is handed over in a single piece, and only if on_head accepted the head. An empty
      // body sends no piece, as in the 204 case below.
      if (handlers.on_head(head) && !it->second.second.empty()) {
        const auto& body = it->second.second;
        handlers.on_piece({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
      }
      return head;
    }
  };
};

// The service runs on InlineRuntime, so every call has answered, or never will, by the time
// handler returns.
struct Updater : ::testing::Test {
  Host host;
  bridge::ChannelDataQueue queue;
  InlineRuntime runtime;
  Web web;
  // One table serves every web view, so the records made by check and download can be counted
  // here.
  bridge::ResourceTable table;
  // Set by exit_cleanup, so a test can see whether an install got as far as cleaning up for exit.
  bool cleaned = false;
  bridge::Service service;

  void SetUp() override {
    UpdaterServiceDeps deps;
    deps.host = &host;
    deps.channel_queue = &queue;
    deps.resources = [this](const bridge::WebViewInfo&) -> bridge::ResourceTable& { return table; };
    deps.exit_cleanup = [this] { cleaned = true; };
    deps.runtime = &runtime;
    deps.config.endpoints = {"https://u.example/latest.json"};
    deps.config.pubkey = fixture_base64("a.pub");
    deps.context.package_name = "Skelvane";
    deps.context.current_version = "0.8.3";
    deps.context.executable_path = std::filesystem::path("/opt/skelvane/skelvane");
    deps.context.installer_name = "nsis";
    deps.context.http = web.factory();
    // deps is moved into the service, which then reaches host, queue, runtime, table and web only
    // through the pointers and lambdas set above. These must stay members of this fixture.
    service = make_updater_service(std::move(deps));
    const std::string signature = fixture_base64("prehashed.minisig");
    // The manifest gives the windows-x86_64 platform the signature fixture and a download URL
    // whose body is payload.bin. A download is expected to verify against these.
    web.replies["https://u.example/latest.json"] = {
        200,
        R"({"version": "0.9.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/i.exe", "signature": ")" +
            signature + R"("}}})"};
    web.replies["https://dl.example/i.exe"] = {200, fixture_text("payload.bin")};
  }

  // Calls an operation; gives the answer as "ok <JSON text>" or "error <text>",
  // or "none" when there was no answer.
  std::string call(const std::string& op, const nlohmann::json& args) {
    std::string answer = "none";
    bridge::PageCall c;
    c.webview = host.view;
    c.cmd = op;
    c.body = args;
    // The responder captures answer by reference. That only works because InlineRuntime has run
    // the work before handler returns.
    c.responder = std::make_shared<bridge::Responder>([&](bridge::PageCallReply reply) {
      if (auto* j = std::get_if<bridge::ReplyJson>(&reply)) answer = "ok " + j->text;
      if (auto* f = std::get_if<bridge::ReplyFailure>(&reply)) answer = "error " + f->value.get<std::string>();
    });
    // handler's result says whether the command belongs to this service, not whether it succeeded
    // (see uninstall below).
    EXPECT_TRUE(service.handler(c));
    return answer;
  }
};

TEST_F(Updater, CheckDownloadInstall) {
  EXPECT_EQ(service.name, "updater");
  // headers is a list of name and value pairs; the next test shows that a pair of any other length
  // is refused.
  const std::string checked =
      call("check", {{"headers", nlohmann::json::array({nlohmann::json::array({"X-A", "1"})})}});
  ASSERT_TRUE(checked.starts_with("ok {\"rid\":")) << checked;
  const auto reply = nlohmann::json::parse(checked.substr(3));
  EXPECT_NE(checked.find(R"("currentVersion":"0.8.3","version":"0.9.0","date":null,"body":null,"rawJson":)"),
            std::string::npos)
      << checked;
  // rid names the record of the update that check found; download and install refer to it.
  const uint32_t rid = reply["rid"];

  // onEvent uses the __CHANNEL__:<id> form. The download answers with a bare number, the id of a
  // second record that holds the verified bytes.
  const std::string downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:5"}});
  ASSERT_TRUE(downloaded.starts_with("ok ")) << downloaded;
  const uint32_t bytes_rid = std::stoul(downloaded.substr(3));
  // Started, one Progress, Finished, and the channel's end before the answer.
  ASSERT_EQ(host.scripts.size(), 4u);
  // The fake head carries no headers, and the expected contentLength is null.
  EXPECT_NE(host.scripts[0].find(R"({"event":"Started","data":{"contentLength":null}})"), std::string::npos);
  // The fake sends the body as one piece, so a single Progress message carries the whole payload
  // size.
  EXPECT_NE(host.scripts[1].find(R"({"event":"Progress","data":{"chunkLength":100000}})"), std::string::npos);
  EXPECT_NE(host.scripts[2].find(R"({"event":"Finished"})"), std::string::npos);
  // The end message follows the three events sent over the channel and gives 3 as its index.
  EXPECT_NE(host.scripts[3].find("end: true, index: 3"), std::string::npos) << host.scripts[3];

  // Passing the update's own rid as bytesRid names a record of the wrong kind, and the error
  // reports it as an invalid resource id.
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", rid}}),
            "error The resource id " + std::to_string(rid) + " is invalid.");
  // The verified bytes are no installer; nothing is cleaned up or started.
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}, {"restartAfterInstall", false}}),
            "error invalid updater binary format");
  EXPECT_FALSE(cleaned);
  EXPECT_EQ(table.size(), 2u);  // a failed install leaves both records
}

TEST_F(Updater, ArgumentAndRecordErrors) {
  EXPECT_EQ(call("check", {{"headers", nlohmann::json::array({nlohmann::json::array({"a", "b", "c"})})}}),
            "error invalid args `headers` for command `check`: invalid length 3, expected a tuple of size 2");
  EXPECT_TRUE(call("check", {{"timeout", "soon"}}).starts_with("error invalid args `timeout` for command `check`"));
  // onEvent is well formed here, so the failure comes from the missing rid.
  EXPECT_TRUE(call("download", {{"onEvent", "__CHANNEL__:1"}}).starts_with("error invalid args `rid`"));
  EXPECT_TRUE(call("download", {{"rid", 1}, {"onEvent", "nope"}}).starts_with("error invalid channel value `nope`"));
  // Id 1 is well formed, but each test gets a fresh fixture and so an empty table; the lookup
  // fails.
  EXPECT_EQ(call("download", {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}}), "error The resource id 1 is invalid.");
  EXPECT_EQ(call("download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}}),
            "error The resource id 1 is invalid.");
  // A 204 from the endpoint means no update: the answer is ok null, not an error.
  web.replies["https://u.example/latest.json"] = {204, ""};
  EXPECT_EQ(call("check", nlohmann::json::object()), "ok null");

  // An unknown command makes handler return false; the call's responder is left unset.
  bridge::PageCall other;
  other.cmd = "uninstall";
  EXPECT_FALSE(service.handler(other));
}

// Requests that hang until the test opens the gate, as a server that never
// answers holds them; answers come from the workers that ran them.
struct Gate {
  // mutex guards open, started and reply. changed is signalled both when a request starts and when
  // the gate opens.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  size_t started = 0;
  std::string reply;
  HttpClientFactory factory() {
    return [this](const HttpClientOptions&) -> Result<std::unique_ptr<HttpClient>> {
      return std::unique_ptr<HttpClient>(new Client(this));
    };
  }
  struct Client : HttpClient {
    explicit Client(Gate* g) : gate(g) {}
    Gate* gate;
    // The request counts itself as started before blocking, so wait_started sees it. The wait then
    // holds the calling worker until release.
    Result<HttpHead> get(const HttpRequest&, const HttpHandlers& handlers) override {
      std::unique_lock lock(gate->mutex);
      ++gate->started;
      gate->changed.notify_all();
      gate->changed.wait(lock, [this] { return gate->open; });
      HttpHead head{200, {}};
      if (handlers.on_head(head))
        handlers.on_piece({reinterpret_cast<const uint8_t*>(gate->reply.data()), gate->reply.size()});
      return head;
    }
  };
  // The deadlines only end a test that fails; none is a measurement.
  bool wait_started(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The service on its own workers, as the client runs it.
struct OwnWorkers : ::testing::Test {
  // deps.runtime is left unset here, unlike in Updater, so the checks run on the service's own
  // workers and answer from there.
  Host host;
  bridge::ChannelDataQueue queue;
  Gate gate;
  std::mutex mutex;
  std::condition_variable answered;
  std::map<std::string, bridge::ResourceTable> tables;  // by web view label
  std::vector<std::string> answers;
  bridge::Service service;

  void SetUp() override {
    UpdaterServiceDeps deps;
    deps.host = &host;
    deps.channel_queue = &queue;
    // The lock is needed because the service calls this from its workers. The returned reference
    // stays valid because std::map never moves its elements.
    deps.resources = [this](const bridge::WebViewInfo& w) -> bridge::ResourceTable& {
      std::lock_guard lock(mutex);
      return tables[w.label];
    };
    deps.config.endpoints = {"https://u.example/latest.json"};
    deps.config.pubkey = fixture_base64("a.pub");
    deps.context.package_name = "Skelvane";
    deps.context.current_version = "0.8.3";
    deps.context.executable_path = std::filesystem::path("/opt/skelvane/skelvane");
    deps.context.http = gate.factory();
    gate.reply = R"({"version": "0.9.0", "url": "https://dl.example/i.exe", "signature": "s"})";
    service = make_updater_service(std::move(deps));
  }
  // Opens the gate and waits for every answer, so no worker still touches this fixture's members
  // when it is destroyed. gtest runs this even after a failed assert.
  void TearDown() override {
    gate.release();
    wait_answers(expected);
  }
  // Counts check calls; each one gets exactly one answer, either success or refusal.
  size_t expected = 0;
  void check(const bridge::WebViewInfo& view) {
    ++expected;
    bridge::PageCall c;
    c.webview = view;
    c.cmd = "check";
    c.body = nlohmann::json::object();
    // Answers arrive on service workers, so they are stored under mutex and announced through
    // answered.
    c.responder = std::make_shared<bridge::Responder>([this](bridge::PageCallReply reply) {
      std::lock_guard lock(mutex);
      if (auto* j = std::get_if<bridge::ReplyJson>(&reply)) answers.push_back("ok " + j->text);
      if (auto* f = std::get_if<bridge::ReplyFailure>(&reply))
        answers.push_back("error " + f->value.get<std::string>());
      answered.notify_all();
    });
    EXPECT_TRUE(service.handler(c));
  }
  bool wait_answers(size_t n) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, std::chrono::minutes(1), [&] { return answers.size() >= n; });
  }
};

TEST_F(OwnWorkers, HangingChecksHoldNothingElse) {
  const bridge::WebViewInfo main_view{"main", "main", 1}, game_view{"game", "game", 2};
  // More hanging checks than the shared runtime has workers.
  const size_t hanging = bridge::shared_async_runtime().worker_count() + 4;
  for (size_t i = 0; i < hanging; ++i) check(main_view);
  // At least one main check must be blocked in the gate before the rest is observed.
  ASSERT_TRUE(gate.wait_started(1));

  // Other page calls' work goes on meanwhile.
  std::promise<void> ran;
  bridge::shared_async_runtime().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

  // The checks of one web view wait for each other, not those of another.
  check(game_view);
  // started reaching 2 and no more shows two things: only one main check ran while the others
  // waited, and the game check was not queued behind them.
  ASSERT_TRUE(gate.wait_started(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(gate.started, 2u);
    EXPECT_TRUE(answers.empty());
  }

  // Each check has its turn and its record.
  gate.release();
  ASSERT_TRUE(wait_answers(expected));
  std::lock_guard lock(mutex);
  for (const auto& a : answers) EXPECT_TRUE(a.starts_with("ok {\"rid\":")) << a;
  // Once released, every queued main check runs in turn and makes its own record.
  EXPECT_EQ(tables["main"].size(), hanging);
  EXPECT_EQ(tables["game"].size(), 1u);
}

// One check starts and blocks, then kUpdateChecksWaiting more wait behind it. The next one is
// refused at once, while the gate is still shut.
TEST_F(OwnWorkers, ChecksWaitingPastTheBoundAreRefused) {
  const bridge::WebViewInfo view{"main", "main", 1};
  check(view);
  ASSERT_TRUE(gate.wait_started(1));
  for (size_t i = 0; i < limits::kUpdateChecksWaiting; ++i) check(view);
  check(view);
  {
    std::lock_guard lock(mutex);
    // While the gate is shut, the refusal is the only answer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "error too many update checks of this page are waiting: at most 17 may be under way at once");
  }
  gate.release();
  ASSERT_TRUE(wait_answers(expected));
  std::lock_guard lock(mutex);
  // The refused check adds no record; only the running check and the waiting ones do.
  EXPECT_EQ(tables["main"].size(), limits::kUpdateChecksWaiting + 1);
}

}  // namespace
