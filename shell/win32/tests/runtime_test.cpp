// The Windows host in this process on the stand-in runtime
// (standin/WebView2Loader.dll), which answers as the real one does: late,
// through this thread's message loop, refusing calls from other threads. The
// test steers it: windows closed while their web view is being made,
// registrations completed late, responses and deferrals that cannot be made,
// the keyboard focus taken into the runtime's own window, new documents and
// changes within one. What the host reports comes to the test's own
// callbacks; what the runtime was asked comes from the stand-in's log.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/limits.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/webview2_engine.h"
#include "shell/win32/tests/child_process.h"
#include "skelvane/settings.h"

namespace skelvane::shell::win32 {
namespace {

using nlohmann::json;

// Only a guard against a hang: every wait ends as soon as what it waits for
// has happened.
constexpr ULONGLONG kGuardMs = 120000;
// The host's clock moves this much before each report of a hang going on:
// the runtime reports "every few seconds".
constexpr uint64_t kHangReportMs = 3000;

// Ends a host call that waits for ever: after the guard's time a quit
// message reaches this thread's loop, which every wait of the host obeys.
class QuitGuard {
 public:
  QuitGuard()
      : thread_(GetCurrentThreadId()), waiter_([this] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::milliseconds(kGuardMs), [this] { return over_; })) {
            fired_ = true;
            PostThreadMessageW(thread_, WM_QUIT, 0, 0);
          }
        }) {}
  bool fired() const { return fired_; }
  ~QuitGuard() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    waiter_.join();
  }

 private:
  DWORD thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::atomic<bool> fired_{false};
  std::thread waiter_;
};

// The stand-in's loader functions and its steering.
struct StandInRuntime {
  using Set = void (*)(const char*);
  using SetHook = void (*)(void (*)(const char*, void*), void*);
  using Order = void (*)(const char*);
  using Events = const char* (*)();

  WebViewLoader loader;
  Set set = nullptr;
  SetHook set_hook = nullptr;
  Order order = nullptr;
  Events events = nullptr;

  static StandInRuntime& get() {
    static StandInRuntime runtime = [] {
      StandInRuntime r;
      const std::wstring path = testing::sibling_executable(L"standin\\WebView2Loader.dll");
      HMODULE m =
          LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (!m) return r;
      auto get = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
      r.loader.create_environment =
          reinterpret_cast<WebViewLoader::CreateEnvironment>(get("CreateCoreWebView2EnvironmentWithOptions"));
      r.loader.browser_version =
          reinterpret_cast<WebViewLoader::BrowserVersion>(get("GetAvailableCoreWebView2BrowserVersionString"));
      r.set = reinterpret_cast<Set>(get("StandInSet"));
      r.set_hook = reinterpret_cast<SetHook>(get("StandInSetHook"));
      r.order = reinterpret_cast<Order>(get("StandInOrder"));
      r.events = reinterpret_cast<Events>(get("StandInEvents"));
      return r;
    }();
    return runtime;
  }
  bool ready() const { return loader.create_environment && set && set_hook && order && events; }

  std::vector<json> log() const {
    std::vector<json> out;
    std::istringstream lines(events());
    for (std::string line; std::getline(lines, line);) {
      json e = json::parse(line, nullptr, false);
      if (!e.is_discarded()) out.push_back(std::move(e));
    }
    return out;
  }
};

// What the host reports, kept for the test; page calls go to `requests`.
struct Recorder : HostCallbacks {
  std::vector<WindowEvent> events;
  std::vector<std::string> destroyed;
  std::vector<std::string> documents;
  std::vector<std::vector<std::string>> new_windows;  // label, address, asking document
  std::function<void(ProtocolRequest, ProtocolResponder)> requests;
  int calls = 0;
  // A page's close-requested listener, as the application keeps it: it
  // cancels the close until its document ends.
  bool close_listener = false;

  void run_queued() override {}
  void window_event(const WindowEvent& e) override { events.push_back(e); }
  bool close_requested(std::string_view) override { return !close_listener; }
  void window_destroyed(std::string_view label) override { destroyed.emplace_back(label); }
  void protocol_request(std::string_view, ProtocolRequest request, ProtocolResponder respond) override {
    ++calls;
    if (requests) requests(std::move(request), std::move(respond));
  }
  void posted_message(PostedMessage) override {}
  void document_started(std::string_view label) override {
    documents.emplace_back(label);
    close_listener = false;
  }
  void new_window_requested(std::string_view label, std::string url, std::string source) override {
    new_windows.push_back({std::string(label), url, source});
  }

  size_t count(WindowEventKind kind) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
};

// Dispatches this thread's messages until `done` holds.
bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + kGuardMs;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

class Win32Runtime : public ::testing::Test {
 protected:
  Win32Runtime()
      : runtime(StandInRuntime::get()),
        engine(runtime.loader),
        host(create_event_loop(EventLoopAttributes{}), HostSettings{L"com.skelvane.desktop", &engine}) {
    host.set_stop([this](const std::string& r) { stops.push_back(r); });
    host.attach(recorder);
    host.webview_state().runtime_installed = true;
    host.webview_state().clock = [this] { return now; };
  }
  void SetUp() override {
    ASSERT_TRUE(runtime.ready()) << "the stand-in runtime is not beside the test";
    runtime.set(R"({"late_turns": 3, "failing_responses": 0, "failing_deferrals": 0, "focus_child": true,)"
                R"( "failing_environments": 0, "failing_controllers": 0, "silent_environments": 0,)"
                R"( "silent_controllers": 0, "hang_every_ticks": 3, "exited_first": false, "exit_turns": 40})");
    runtime.set_hook(on_outstanding, this);
    mark = runtime.log().size();
  }
  // What the stand-in has outstanding: a hang's report moves the clock on.
  static void on_outstanding(const char* what, void* data) {
    auto* self = static_cast<Win32Runtime*>(data);
    if (std::string_view(what) == "unresponsive") self->now += kHangReportMs;
    if (self->on_hook) self->on_hook(what);
  }
  ~Win32Runtime() override {
    runtime.set_hook(nullptr, nullptr);
    for (const char* label : {"main", "game"}) {
      if (HWND w = host.native_window(label)) DestroyWindow(w);
    }
  }

  static WindowDescription description(const std::string& label = "main") {
    WindowDescription d;
    d.label = label;
    d.inner_size = LogicalSize{640, 400};
    d.position = LogicalPosition{100, 80};
    d.decorations = false;
    d.url = "https://play.skelvane.gg/launcher";
    for (int i = 0; i < 4; ++i) d.init_scripts.push_back(PageScript{"window.s" + std::to_string(i) + " = 1;"});
    return d;
  }
  Result<void> make(WindowDescription d) {
    if (auto prepared = host.prepare_page(d); !prepared.ok()) return prepared.error();
    return host.create_window(d);
  }
  // The stand-in's events since the test began.
  std::vector<json> since(const std::string& kind = "") const {
    std::vector<json> out;
    auto all = runtime.log();
    for (size_t i = mark; i < all.size(); ++i)
      if (kind.empty() || all[i]["event"] == kind) out.push_back(all[i]);
    return out;
  }
  // The stand-in's number for the web view made during this test.
  int view() const {
    auto made = since("controller");
    return made.empty() ? -1 : made.back()["view"].get<int>();
  }
  void order(json o) const { runtime.order(o.dump().c_str()); }
  json request(const std::string& tag) const {
    return {{"order", "request"},
            {"view", view()},
            {"tag", tag},
            {"method", "POST"},
            {"uri", "http://ipc.localhost/plugin%3Aapp%7Cversion"},
            {"body", "{}"},
            {"headers", json::array({json::array({"Origin", "https://play.skelvane.gg"})})}};
  }
  // The end of a request as the stand-in logged it, once it is there.
  json ended(const std::string& tag) const {
    json found;
    pump_until([&] {
      for (const auto& e : since("response"))
        if (e["tag"] == tag) found = e;
      return !found.is_null();
    });
    return found;
  }

  // Waits for the web view made after the current one's browser ended.
  bool rebuilt(int old_view) {
    return pump_until([&] {
      auto navigated = since("navigate");
      return view() != old_view && !navigated.empty() && navigated.back()["view"] == view();
    });
  }

  StandInRuntime& runtime;
  SdkWebViewEngine engine;
  Recorder recorder;
  uint64_t now = 1000000;          // the host's clock
  std::vector<std::string> stops;  // the client's ends with a report
  std::function<void(const std::string&)> on_hook;
  Win32Host host;
  size_t mark = 0;
};

// --- a window closed while its web view is made --------------------------

TEST_F(Win32Runtime, ClosedWhileItsWebViewIsMadeEndsTheCreationWithTheShellsError) {
  struct Case {
    const char* outstanding;  // what the runtime has not answered when the user closes the window
  };
  for (Case c : {Case{"environment"}, Case{"controller"}, Case{"script"}}) {
    SCOPED_TRACE(c.outstanding);
    struct Closing {
      Win32Host* host;
      std::string when;
      int closed = 0;
    } closing{&host, c.outstanding};
    runtime.set_hook(
        [](const char* what, void* data) {
          auto* closing = static_cast<Closing*>(data);
          HWND w = closing->host->native_window("main");
          if (closing->closed || closing->when != what || !w) return;
          ++closing->closed;
          SendMessageW(w, WM_CLOSE, 0, 0);  // as Alt+F4 does, inside the host's wait
        },
        &closing);
    recorder.destroyed.clear();
    auto created = make(description());
    runtime.set_hook(nullptr, nullptr);
    EXPECT_EQ(closing.closed, 1);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.message(), "runtime error: failed to create window");
    EXPECT_EQ(host.native_window("main"), nullptr);
    EXPECT_EQ(recorder.destroyed, std::vector<std::string>{"main"});
    EXPECT_FALSE(host.webview_state().contexts.labels(host.webview_state().local_data_folder).has_value())
        << "the closed window's web view holds no context";
    // Nothing of it stays: the label can be made again.
    ASSERT_TRUE(make(description()).ok());
    DestroyWindow(host.native_window("main"));
  }
}

// --- script registrations -------------------------------------------------

TEST_F(Win32Runtime, ScriptRegistrationsFollowOneAnother) {
  for (int late : {0, 5}) {
    SCOPED_TRACE(late);
    runtime.set(json{{"late_turns", late}}.dump().c_str());
    mark = runtime.log().size();
    ASSERT_TRUE(make(description()).ok());
    auto scripts = since("script");
    ASSERT_EQ(scripts.size(), 4u);
    for (size_t i = 0; i < scripts.size(); ++i) {
      EXPECT_EQ(scripts[i]["source"], "window.s" + std::to_string(i) + " = 1;");
      EXPECT_EQ(scripts[i]["overlap"], false) << "registration " << i << " was made before the one before it completed";
    }
    DestroyWindow(host.native_window("main"));
  }
}

// --- page-call requests ---------------------------------------------------

TEST_F(Win32Runtime, NoRequestEndsWithoutAResponse) {
  struct Case {
    const char* name;
    int failing_responses;
    int failing_deferrals;
    enum { Now, LaterFromAThread, Dropped } answer;
    std::optional<int> status;  // the response it ends with; none: it stays deferred
    bool dispatched;
  };
  const Case cases[] = {
      {"answered", 0, 0, Case::Now, 200, true},
      {"response refused once", 1, 0, Case::Now, 500, true},
      {"response refused from a thread", 1, 0, Case::LaterFromAThread, 500, true},
      {"no response can be made", 2, 0, Case::Now, std::nullopt, true},
      {"no deferral", 0, 1, Case::LaterFromAThread, 500, false},
      // The one made in advance answers it.
      {"no deferral and no response can be made", 1, 1, Case::Now, 500, false},
      {"released unanswered", 0, 0, Case::Dropped, std::nullopt, true},
  };
  ASSERT_TRUE(make(description()).ok());
  std::vector<std::thread> threads;
  ProtocolResponse ok;
  ok.headers = {
      {"Skelvane-Response", "ok"}, {"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}};
  ok.body = {'1'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime.set(
        json{{"failing_responses", c.failing_responses}, {"failing_deferrals", c.failing_deferrals}}.dump().c_str());
    recorder.calls = 0;
    recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) {
      if (c.answer == Case::Now) respond(ok);
      if (c.answer == Case::LaterFromAThread) threads.emplace_back([respond, ok] { respond(ok); });
    };
    order(request(c.name));
    if (c.status) {
      json end = ended(c.name);
      ASSERT_FALSE(end.is_null());
      EXPECT_EQ(end["status"], *c.status) << end.dump();
      EXPECT_EQ(end["unanswered"], false);
      if (*c.status == 500) {
        // Readable by the page's fetch, like every reply.
        const std::string headers = end["headers"];
        EXPECT_NE(headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << headers;
        EXPECT_NE(headers.find("Access-Control-Expose-Headers: Skelvane-Response"), std::string::npos) << headers;
        EXPECT_EQ(end["body"], "");
      } else {
        EXPECT_EQ(end["body"], "1");
      }
    } else {
      // Another request answered after it shows that its end would be in by now.
      recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
      order(request(std::string(c.name) + " (after)"));
      ASSERT_FALSE(ended(std::string(c.name) + " (after)").is_null());
      for (const auto& e : since("response")) EXPECT_NE(e["tag"], c.name) << e.dump();
    }
    EXPECT_EQ(recorder.calls > 0, c.dispatched);
    for (auto& t : threads) t.join();
    threads.clear();
  }
  recorder.requests = nullptr;
  DestroyWindow(host.native_window("main"));
  pump_until([] { return true; });
  for (const auto& e : since("response"))
    EXPECT_EQ(e["unanswered"], false) << "completed without a response: " << e.dump();
  EXPECT_TRUE(since("wrong_thread").empty()) << since("wrong_thread")[0].dump();
}

// A request to the client's own origin that no response can be made for now
// ends with the one made in advance: unanswered, it would go on to whatever
// listens on that port.
TEST_F(Win32Runtime, AnOwnOriginRequestEndsWithTheResponseMadeInAdvance) {
  ASSERT_TRUE(make(description()).ok());
  runtime.set(json{{"failing_responses", 2}}.dump().c_str());
  order({{"order", "request"},
         {"view", view()},
         {"tag", "own"},
         {"method", "GET"},
         {"uri", "http://" + std::string(settings::shell_protocol) + ".localhost:3000/launcher"}});
  json end = ended("own");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 500) << end.dump();
  EXPECT_EQ(end["unanswered"], false);
  DestroyWindow(host.native_window("main"));
}

TEST_F(Win32Runtime, RequestsPastTheBoundEndAsAReadableFailure) {
  ASSERT_TRUE(make(description()).ok());
  recorder.requests = [](ProtocolRequest, ProtocolResponder) {};  // dropped, as a wrong-key call is
  const size_t sent = limits::kParkedPageRequests + 1;
  for (size_t i = 0; i < sent; ++i) order(request("dropped" + std::to_string(i)));
  json oldest = ended("dropped0");
  ASSERT_FALSE(oldest.is_null());
  EXPECT_EQ(oldest["status"], 500);
  EXPECT_EQ(oldest["body"], "");
  // The page's fetch reads it as an error reply and does not send the call
  // again by posted message, as it would after a network error.
  EXPECT_NE(oldest["headers"].get<std::string>().find("Access-Control-Allow-Origin: *"), std::string::npos);
  EXPECT_EQ(since("response").size(), 1u);
}

// Only the bridge's exact address runs as a page call, and only from a
// document: a worker's request is raised in every web view of the profile
// with a matching filter (the SDK's note on source-kind filters), and none
// of them runs it. Another site under a like name goes on to that site.
TEST_F(Win32Runtime, OnlyTheBridgesOwnAddressRunsAndOnlyForADocument) {
  struct Case {
    const char* name;
    std::string uri;
    const char* source_kind;
    bool runs;
    std::optional<int> status;  // what each web view that heard it answered; none: it went on unheard
    bool both;                  // both web views heard it
  };
  const std::string call = "/plugin%3Aapp%7Cversion";
  const Case cases[] = {
      {"the bridge's address", "http://ipc.localhost" + call, "document", true, 200, false},
      {"a site under a like name", "http://ipc.example.com" + call, "document", false, std::nullopt, false},
      {"the bridge's name in another site's", "http://ipc.localhost.example.com" + call, "document", false,
       std::nullopt, false},
      {"a service worker", "http://ipc.localhost" + call, "service_worker", false, 500, true},
      {"a shared worker", "http://ipc.localhost" + call, "shared_worker", false, 500, true},
  };
  ASSERT_TRUE(make(description()).ok());
  const int main_view = view();
  ASSERT_TRUE(make(description("game")).ok());
  const int game_view = view();
  ASSERT_NE(main_view, game_view);
  ProtocolResponse ok;
  ok.headers = {{"Skelvane-Response", "ok"}, {"Access-Control-Allow-Origin", "*"}};
  recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.calls = 0;
    json o = request(c.name);
    o["view"] = main_view;
    o["uri"] = c.uri;
    o["source_kind"] = c.source_kind;
    order(o);
    ASSERT_FALSE(ended(c.name).is_null());
    pump_until([] { return true; });
    EXPECT_EQ(recorder.calls, c.runs ? 1 : 0) << "run as a page call";
    std::vector<json> ends;
    for (const auto& e : since("response"))
      if (e["tag"] == c.name) ends.push_back(e);
    ASSERT_EQ(ends.size(), c.both ? 2u : 1u);
    for (const auto& e : ends) {
      if (c.status) {
        EXPECT_EQ(e["status"], *c.status) << e.dump();
        EXPECT_EQ(e["unanswered"], false) << e.dump();
      } else {
        EXPECT_EQ(e["filtered"], false) << e.dump();
      }
    }
  }
  recorder.requests = nullptr;
}

// What the web view does not hand to the client (a WebSocket's handshake,
// a request the filters of a runtime before source kinds do not see) must
// not reach a server of this machine under the bridge's or the client's own
// name: those names resolve to nothing. Other names are left alone.
TEST_F(Win32Runtime, UnheardRequestsToTheClientsNamesNeverLeave) {
  const std::string own = std::string(settings::shell_protocol) + ".localhost";
  struct Case {
    const char* name;
    std::string uri;
    int context;  // as the SDK numbers them: 11 a WebSocket, 8 a fetch
    const char* source_kind;
    const char* frame;
    bool network;
  };
  const Case cases[] = {
      {"a WebSocket to the own name", "ws://" + own + ":3001/", 11, "document", "main", false},
      {"a WebSocket to the own name and its dot", "wss://" + own + ".:3001/", 11, "document", "main", false},
      {"a WebSocket to the bridge's name", "ws://ipc.localhost/", 11, "document", "main", false},
      {"another origin's frame calling the bridge", "http://ipc.localhost/plugin%3Aapp%7Cversion", 8, "document",
       "cross_origin", false},
      {"another origin's frame fetching the own name", "http://" + own + ":3000/", 8, "document", "cross_origin",
       false},
      {"a worker fetching the own name", "http://" + own + ".:3000/", 8, "service_worker", "main", false},
      {"a WebSocket elsewhere", "ws://example.com:3001/", 11, "document", "main", true},
  };
  runtime.set(R"({"before_source_kinds": true})");
  auto made = make(description());
  runtime.set(R"({"before_source_kinds": false})");
  ASSERT_TRUE(made.ok());
  for (const auto& f : since("filter")) EXPECT_TRUE(f["kinds"].is_null()) << "a runtime before source kinds";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order({{"order", "request"},
           {"view", view()},
           {"tag", c.name},
           {"method", "GET"},
           {"uri", c.uri},
           {"context", c.context},
           {"source_kind", c.source_kind},
           {"frame", c.frame}});
    json end = ended(c.name);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["filtered"], false) << end.dump();
    EXPECT_EQ(end["network"], c.network) << end.dump();
  }
  DestroyWindow(host.native_window("main"));
}

// --- answers after the scripts they depend on -----------------------------

// The runtime runs a script only when its completion comes back, so an answer
// completed before that reaches the page first: the reply to a listen would
// come before the registration of its listener. An answer goes once the
// scripts handed over before it have run, failed or been refused, or when its
// web view closes (the page goes with it).
TEST_F(Win32Runtime, AnAnswerNeverOvertakesTheScriptsHandedOverBeforeIt) {
  struct Case {
    const char* name;
    int refused_scripts, failing_scripts;
    bool from_a_thread;      // the answer is given on another thread
    bool second_request;     // another request, answered with no script of its own, follows
    bool closed;             // the window is closed while the answer waits
    const char* script_end;  // how the script ends in the stand-in's log; none: refused, it never runs
  };
  const Case cases[] = {
      {"a script, then the answer", 0, 0, false, false, false, "executed"},
      {"the answer from a thread", 0, 0, true, false, false, "executed"},
      {"a script that fails", 0, 1, false, false, false, "execute_failed"},
      {"a script refused at once", 1, 0, false, false, false, nullptr},
      {"a later answer with no script keeps its place", 0, 0, false, true, false, "executed"},
      {"closed while the answer waits", 0, 0, false, false, true, "executed"},
  };
  ProtocolResponse ok;
  ok.headers = {{"Skelvane-Response", "ok"}, {"Access-Control-Allow-Origin", "*"}};
  ok.body = {'1'};
  std::vector<std::thread> threads;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t loaded = since("navigation_completed").size();
    ASSERT_TRUE(make(description()).ok());
    // The page's calls come from its document: a new one frees the answers.
    ASSERT_TRUE(pump_until([&] { return since("navigation_completed").size() > loaded; }));
    runtime.set(json{{"refused_scripts", c.refused_scripts}, {"failing_scripts", c.failing_scripts}}.dump().c_str());
    const std::string script = "window.registered" + std::to_string(++n) + " = 1;";
    const std::string tag = c.name;
    recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) {
      auto evaluated = host.apply("main", WindowOp::with_text(WindowOpKind::EvaluateScript, script));
      EXPECT_EQ(evaluated.ok(), c.script_end != nullptr);
      if (c.from_a_thread) {
        threads.emplace_back([respond, ok] { respond(ok); });
      } else {
        respond(ok);
      }
    };
    order(request(tag));
    if (c.second_request) {
      recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
      order(request(tag + " (second)"));
    }
    // Positions in the stand-in's log.
    auto at = [&](const std::function<bool(const json&)>& match) {
      auto events = since();
      for (size_t i = 0; i < events.size(); ++i)
        if (match(events[i])) return int(i);
      return -1;
    };
    auto response_to = [](const std::string& t) {
      return [t](const json& e) { return e["event"] == "response" && e["tag"] == t; };
    };
    const int closing = int(since().size());
    if (c.closed) DestroyWindow(host.native_window("main"));
    json end = ended(tag);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["status"], 200) << end.dump();
    if (c.second_request) {
      ASSERT_FALSE(ended(tag + " (second)").is_null());
    }
    const int answered = at(response_to(tag));
    if (c.script_end) {
      // The script's completion comes even after a close, and finds nothing.
      auto script_ended = [&](const json& e) { return e["script"] == script && e["event"] == c.script_end; };
      ASSERT_TRUE(pump_until([&] { return at(script_ended) >= 0; }));
      const int ran = at(script_ended);
      if (c.closed) {
        EXPECT_GE(answered, closing) << "the answer reached the page before the script it follows";
      } else {
        EXPECT_LT(ran, answered) << "the answer reached the page before the script it follows";
      }
    }
    if (c.second_request) {
      EXPECT_LT(answered, at(response_to(tag + " (second)"))) << "answers keep the order they were given in";
    }
    for (auto& t : threads) t.join();
    threads.clear();
    recorder.requests = nullptr;
    if (HWND w = host.native_window("main")) DestroyWindow(w);
  }
  pump_until([] { return true; });
  for (const auto& e : since("response"))
    EXPECT_EQ(e["unanswered"], false) << "completed without a response: " << e.dump();
  EXPECT_TRUE(since("deferral_dropped").empty()) << since("deferral_dropped")[0].dump();
  EXPECT_TRUE(since("wrong_thread").empty()) << since("wrong_thread")[0].dump();
}

// --- deliveries across navigations ---------------------------------------

// A script handed to the runtime after a main-frame navigation has started
// runs in the document that navigation leaves (the SDK's note on
// ExecuteScript): what the host delivers meanwhile waits, and goes only
// where the earlier document stays. The stand-in raises the events the SDK
// names for each end, and a restore from the back-forward cache raises no
// ContentLoading.
TEST_F(Win32Runtime, DeliveriesDuringANavigationReachOnlyTheDocumentThatStays) {
  struct Case {
    const char* name;
    const char* kind;  // NavigationKind
    const char* outcome;
    bool redirect;
    bool ends;  // the earlier document ends
  };
  const Case cases[] = {
      {"a link to another document", "new", "commit", false, true},
      {"a redirect", "new", "commit", true, true},
      {"a reload", "reload", "commit", false, true},
      {"back to a document from the back-forward cache", "back_forward", "restore", false, true},
      {"a fragment of the same document", "new", "same", false, false},
      {"cancelled", "new", "cancel", false, false},
      {"a 204", "new", "no_content", false, false},
      {"a download", "new", "download", false, false},
  };
  ProtocolResponse ok;
  ok.headers = {{"Skelvane-Response", "ok"}, {"Access-Control-Allow-Origin", "*"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark = runtime.log().size();
    ASSERT_TRUE(make(description()).ok());
    const int v = view();
    auto completed = [&](size_t count) {
      return pump_until([&] {
        size_t seen = 0;
        for (const auto& e : since("navigation_completed")) seen += e["view"] == v;
        return seen >= count;
      });
    };
    ASSERT_TRUE(completed(1)) << "the first page never loaded";
    size_t navigations = 1;
    if (std::string(c.outcome) == "restore") {
      // The page went on to another document first; back brings the first one.
      order({{"order", "navigation_start"}, {"view", v}, {"url", "https://elsewhere.example/page"}});
      order({{"order", "navigation_end"}, {"view", v}, {"outcome", "commit"}});
      ASSERT_TRUE(completed(++navigations));
    }
    const int document = since("navigation_completed").back()["document"];
    recorder.documents.clear();

    const std::string script = "window.delivered" + std::to_string(++n) + " = 1;";
    const std::string tag = std::string("answered during: ") + c.name;
    order({{"order", "navigation_start"},
           {"view", v},
           {"kind", c.kind},
           {"redirect", c.redirect},
           {"url", std::string(c.outcome) == "same" ? "https://play.skelvane.gg/launcher#news"
                                                    : "https://play.skelvane.gg/next"}});
    ASSERT_TRUE(pump_until([&] { return since("navigation_starting").size() > navigations; }));
    // A reply, and an answer given after it.
    ASSERT_TRUE(host.apply("main", WindowOp::with_text(WindowOpKind::EvaluateScript, script)).ok());
    recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
    order(request(tag));
    order({{"order", "navigation_end"}, {"view", v}, {"outcome", c.outcome}});
    ASSERT_TRUE(completed(++navigations));
    json end = ended(tag);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["status"], 200) << end.dump();

    std::vector<json> ran;
    auto run_of = [&] {
      ran.clear();
      for (const auto& e : since("executed"))
        if (e["script"] == script) ran.push_back(e);
    };
    // The navigation has ended: a delivery goes at once, and once it has
    // run, so has every script handed over before it.
    const std::string after = script + " // after";
    ASSERT_TRUE(host.apply("main", WindowOp::with_text(WindowOpKind::EvaluateScript, after)).ok());
    bool handed = false;
    for (const auto& e : since("execute")) handed = handed || (e["script"] == after);
    EXPECT_TRUE(handed);
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : since("executed"))
        if (e["script"] == after) return true;
      return false;
    }));
    run_of();
    if (c.ends) {
      EXPECT_EQ(recorder.documents, std::vector<std::string>{"main"});
      EXPECT_TRUE(ran.empty()) << "the earlier document's reply ran in document " << ran[0]["document"].dump()
                               << ", after document " << document;
    } else {
      EXPECT_TRUE(recorder.documents.empty()) << "the document stays";
      ASSERT_EQ(ran.size(), 1u);
      EXPECT_EQ(ran[0]["document"], document);
    }
    recorder.requests = nullptr;
    DestroyWindow(host.native_window("main"));
  }
  EXPECT_TRUE(since("wrong_thread").empty()) << since("wrong_thread")[0].dump();
}

// A script's completion may never come: answers in the document that handed
// it over wait, but a later document's are not held by it, and the waiting
// ones go once that document has ended.
TEST_F(Win32Runtime, ALostCompletionHoldsNoLaterDocumentsAnswers) {
  ASSERT_TRUE(make(description()).ok());
  const int v = view();
  ASSERT_TRUE(pump_until([&] { return !since("navigation_completed").empty(); }));
  ProtocolResponse ok;
  ok.headers = {{"Skelvane-Response", "ok"}, {"Access-Control-Allow-Origin", "*"}};
  runtime.set(json{{"lost_scripts", 1}}.dump().c_str());
  recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) {
    ASSERT_TRUE(host.apply("main", WindowOp::with_text(WindowOpKind::EvaluateScript, "window.lost = 1;")).ok());
    respond(ok);
  };
  order(request("in the first document"));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : since("executed"))
      if (e["lost"] == true) return true;
    return false;
  }));
  recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
  order(request("also in the first document"));
  for (const auto& e : since("response")) EXPECT_NE(e["tag"], "also in the first document") << "it overtook the script";

  order({{"order", "navigation_start"}, {"view", v}, {"url", "https://play.skelvane.gg/lobby"}});
  order({{"order", "navigation_end"}, {"view", v}, {"outcome", "commit"}});
  for (const char* tag : {"in the first document", "also in the first document"}) {
    SCOPED_TRACE(tag);
    json end = ended(tag);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["status"], 200);
  }
  order(request("in the next document"));
  json end = ended("in the next document");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 200);
  recorder.requests = nullptr;
  DestroyWindow(host.native_window("main"));
}

// Within its document an answer waits for a lost completion only so long,
// then goes; the web view keeps answering.
TEST_F(Win32Runtime, ALostCompletionHoldsItsDocumentsAnswersOnlySoLong) {
  ASSERT_TRUE(make(description()).ok());
  ASSERT_TRUE(pump_until([&] { return !since("navigation_completed").empty(); }));
  ProtocolResponse ok;
  ok.headers = {{"Skelvane-Response", "ok"}, {"Access-Control-Allow-Origin", "*"}};
  runtime.set(json{{"lost_scripts", 1}}.dump().c_str());
  recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) {
    ASSERT_TRUE(host.apply("main", WindowOp::with_text(WindowOpKind::EvaluateScript, "window.lost = 1;")).ok());
    respond(ok);
  };
  order(request("behind a lost completion"));
  json end = ended("behind a lost completion");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 200);
  recorder.requests = [&](ProtocolRequest, ProtocolResponder respond) { respond(ok); };
  order(request("after it"));
  ASSERT_FALSE(ended("after it").is_null());
  recorder.requests = nullptr;
  DestroyWindow(host.native_window("main"));
}

// --- focus and blur -------------------------------------------------------

TEST_F(Win32Runtime, ActivationGivesOneFocusOrBlurEach) {
  struct Case {
    const char* name;
    bool focus_in_web_view;  // the runtime holds the keyboard focus in its own window
  };
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  for (Case c : {Case{"focus in the web view", true}, Case{"focus on the window", false}}) {
    SCOPED_TRACE(c.name);
    runtime.set(json{{"focus_child", c.focus_in_web_view}}.dump().c_str());
    mark = runtime.log().size();
    recorder.events.clear();
    WindowDescription d = description();
    d.focus = true;
    ASSERT_TRUE(make(d).ok());
    HWND w = host.native_window("main");
    pump_until([&] { return GetActiveWindow() == w; });
    if (c.focus_in_web_view) {
      auto focus = since("focus");
      ASSERT_FALSE(focus.empty());
      EXPECT_EQ(focus.back()["in_view_window"], true);
      EXPECT_NE(GetFocus(), w);
      EXPECT_TRUE(IsChild(w, GetFocus()));
    } else {
      EXPECT_EQ(GetFocus(), w);
    }
    auto counts = [&] {
      return std::pair{recorder.count(WindowEventKind::Focused), recorder.count(WindowEventKind::Blurred)};
    };
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{1, 0})) << "made and activated";
    recorder.events.clear();
    SetForegroundWindow(other);
    SetActiveWindow(other);
    pump_until([&] { return GetActiveWindow() == other; });
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{0, 1})) << "another window activated";
    recorder.events.clear();
    SetForegroundWindow(w);
    SetActiveWindow(w);
    pump_until([&] { return GetActiveWindow() == w; });
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{1, 0})) << "activated again";
    recorder.events.clear();
    DestroyWindow(w);
  }
  DestroyWindow(other);
}

// --- monitor scale --------------------------------------------------------

TEST_F(Win32Runtime, ScaleChangeTakesTheSuggestedRectangle) {
  struct Case {
    UINT from, to;
    RECT suggested;
  };
  for (Case c : {Case{96, 144, RECT{50, 40, 50 + 960, 40 + 600}}, Case{144, 96, RECT{70, 60, 70 + 640, 60 + 400}}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    ASSERT_TRUE(make(description()).ok());
    HWND w = host.native_window("main");
    if (c.from != 96) {
      RECT at{0, 0, 960, 600};
      SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(c.from, c.from), reinterpret_cast<LPARAM>(&at));
    }
    recorder.events.clear();
    RECT suggested = c.suggested;
    SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(c.to, c.to), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(w, &now);
    EXPECT_EQ(now.left, c.suggested.left);
    EXPECT_EQ(now.top, c.suggested.top);
    EXPECT_EQ(now.right, c.suggested.right);
    EXPECT_EQ(now.bottom, c.suggested.bottom);
    ASSERT_EQ(recorder.count(WindowEventKind::ScaleChanged), 1u);
    for (const auto& e : recorder.events) {
      if (e.kind != WindowEventKind::ScaleChanged) continue;
      EXPECT_EQ(e.label, "main");
      EXPECT_EQ(e.scale, c.to / 96.0);
      RECT client{};
      GetClientRect(w, &client);
      EXPECT_EQ(e.a, client.right);
      EXPECT_EQ(e.b, client.bottom);
      EXPECT_EQ(e.a, c.suggested.right - c.suggested.left) << "a frameless window is all client area";
    }
    DestroyWindow(w);
  }
}

// --- documents ------------------------------------------------------------

TEST_F(Win32Runtime, OnlyANewDocumentIsReportedAsOne) {
  struct Case {
    const char* name;
    bool same_document;
  };
  ASSERT_TRUE(make(description()).ok());
  for (Case c : {Case{"a new document", false}, Case{"a fragment in the same document", true}}) {
    SCOPED_TRACE(c.name);
    recorder.documents.clear();
    const size_t before = since("document").size();
    order({{"order", "document"},
           {"view", view()},
           {"same", c.same_document},
           {"url", c.same_document ? "https://play.skelvane.gg/launcher#news" : "https://play.skelvane.gg/other"}});
    ASSERT_EQ(since("document").size(), before + 1);
    EXPECT_EQ(recorder.documents, c.same_document ? std::vector<std::string>{} : std::vector<std::string>{"main"});
  }
}

// --- downloads ------------------------------------------------------------

// Left alone, the runtime saves what a page downloads into the user's
// Downloads folder without asking; the client saves nothing.
TEST_F(Win32Runtime, EveryWebViewCancelsTheDownloadsItsPagesStart) {
  WindowDescription in_private = description("game");
  in_private.incognito = true;
  ASSERT_TRUE(make(description()).ok());
  const int main_view = view();
  ASSERT_TRUE(make(in_private).ok());
  const int game_view = view();
  ASSERT_NE(main_view, game_view);
  for (int v : {main_view, game_view}) {
    const std::string tag = "download " + std::to_string(v);
    order({{"order", "download"}, {"view", v}, {"tag", tag}});
    json outcome;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : since("download"))
        if (e["tag"] == tag) outcome = e;
      return !outcome.is_null();
    }));
    EXPECT_EQ(outcome["cancelled"], true) << outcome.dump();
  }
  EXPECT_TRUE(since("deferral_dropped").empty());
  EXPECT_TRUE(since("wrong_thread").empty());
}

// --- creation on a busy data folder ---------------------------------------

// A browser process on its way out (a restart just made, one that ended)
// still holds the data folder for a moment: the runtime fails the creation
// with ERROR_BUSY or ERROR_INVALID_STATE, and a later attempt succeeds.
TEST_F(Win32Runtime, CreationIsTriedAgainWhileTheDataFolderIsBusy) {
  struct Case {
    const char* step;
    uint32_t code;
  };
  for (Case c : {Case{"environment", 0x800700AA}, Case{"environment", 0x8007139F}, Case{"controller", 0x800700AA},
                 Case{"controller", 0x8007139F}}) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.code));
    mark = runtime.log().size();
    const std::string failing = c.step == std::string("environment") ? "failing_environments" : "failing_controllers";
    runtime.set(json{{failing, 2}, {"creation_error", c.code}}.dump().c_str());
    ASSERT_TRUE(make(description()).ok());
    EXPECT_EQ(since(std::string(c.step) + "_failed").size(), 2u);
    EXPECT_FALSE(since("navigate").empty());
    DestroyWindow(host.native_window("main"));
  }
  // Any other code ends the creation at once.
  runtime.set(json{{"failing_environments", 1}, {"creation_error", 0x80004005u}}.dump().c_str());
  mark = runtime.log().size();
  auto failed = make(description());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("(0x80004005)"), std::string::npos) << failed.message();
  EXPECT_EQ(since("environment_failed").size(), 1u);
}

// --- what pages ask beyond their document ---------------------------------

// The runtime opens a popup window of its own for a request nobody handles;
// the host handles every one, makes no window and hands the address and the
// asking document on.
TEST_F(Win32Runtime, EveryNewWindowRequestIsTheHostsAndOpensNoWindow) {
  struct Case {
    const char* name;
    const char* uri;
    std::optional<std::string> frame;  // the asking frame's document; none: the top document
  };
  const Case cases[] = {
      {"window.open from the page", "https://play.skelvane.gg/news", std::nullopt},
      {"a target=_blank link in a third-party frame", "https://play.skelvane.gg/news", "https://ads.example/frame"},
      {"to another site", "https://elsewhere.example/", std::nullopt},
  };
  ASSERT_TRUE(make(description()).ok());
  // The page as the runtime holds it once loaded.
  pump_until([&] { return !recorder.documents.empty(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.new_windows.clear();
    json o = {{"order", "new_window"}, {"view", view()}, {"tag", c.name}, {"uri", c.uri}};
    if (c.frame) o["frame"] = *c.frame;
    order(o);
    json outcome;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : since("new_window"))
        if (e["tag"] == c.name) outcome = e;
      return !outcome.is_null();
    }));
    EXPECT_EQ(outcome["handled"], true) << outcome.dump();
    EXPECT_EQ(outcome["new_window"], false);
    EXPECT_EQ(outcome["popup"], false) << "the runtime opened a window of its own";
    const std::string source = c.frame.value_or("https://play.skelvane.gg/launcher");
    EXPECT_EQ(recorder.new_windows, (std::vector<std::vector<std::string>>{{"main", c.uri, source}}));
  }
  EXPECT_TRUE(since("wrong_thread").empty());
}

// Unhandled, the runtime asks the user for a permission and keeps the answer
// in the profile, and asks before it starts an outside handler.
TEST_F(Win32Runtime, PagesGetNoPermissionAndStartNoOutsideHandler) {
  struct Case {
    const char* order;
    const char* uri;
    int kind;                    // COREWEBVIEW2_PERMISSION_KIND
    const char* state = "deny";  // a permission's answer
  };
  const Case cases[] = {
      // Media plays without a gesture, as the browser arguments say.
      {"permission", "https://play.skelvane.gg/launcher", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, "allow"},
      {"permission", "https://play.skelvane.gg/launcher", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
      {"permission", "https://ads.example/frame", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
      {"permission", "https://play.skelvane.gg/launcher", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
      {"external_scheme", "mailto:someone@example.com", 0},
      {"external_scheme", "ms-settings:privacy", 0},
      {"external_scheme", "skelvane://join/1", 0},
  };
  ASSERT_TRUE(make(description()).ok());
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::string(c.order) + " " + c.uri + " " + std::to_string(++n);
    SCOPED_TRACE(tag);
    order({{"order", c.order},
           {"view", view()},
           {"tag", tag},
           {"uri", c.uri},
           {"kind", c.kind},
           {"origin", "https://play.skelvane.gg"}});
    json outcome;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : since(c.order))
        if (e["tag"] == tag) outcome = e;
      return !outcome.is_null();
    }));
    if (c.order == std::string("permission")) {
      EXPECT_EQ(outcome["state"], c.state) << outcome.dump();
      EXPECT_EQ(outcome["prompt"], false);
      EXPECT_EQ(outcome["saved"], false) << "the answer was kept in the profile";
    } else {
      EXPECT_EQ(outcome["cancelled"], true) << outcome.dump();
      EXPECT_EQ(outcome["launched"], false);
    }
  }
  EXPECT_TRUE(since("wrong_thread").empty());
}

// --- runtime failure ------------------------------------------------------

// A page whose process has gone (or hangs) cannot answer its close listener:
// the close box closes all the same. A browser process that ended takes the
// whole web view with it: a new one shows the page again; a renderer that
// ended or hangs for good gets its page reloaded.
TEST_F(Win32Runtime, AFailedPageIsMadeAgainAndCannotKeepItsWindowOpen) {
  struct Case {
    const char* failure;  // the stand-in's order
    bool new_web_view;
  };
  for (Case c : {Case{"browser_exit", true}, Case{"render_exit", false}, Case{"hang", false}}) {
    SCOPED_TRACE(c.failure);
    mark = runtime.log().size();
    ASSERT_TRUE(make(description()).ok());
    HWND w = host.native_window("main");
    const int first = view();
    ASSERT_TRUE(pump_until([&] { return !since("document").empty(); }));
    // The page moved on, and listens for the close.
    order({{"order", "document"}, {"view", first}, {"url", "https://play.skelvane.gg/lobby"}});
    recorder.close_listener = true;
    SendMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(IsWindow(w)) << "the listener keeps the window open while its page lives";

    order({{"order", c.failure}, {"view", first}});
    if (c.new_web_view) {
      ASSERT_TRUE(pump_until(
          [&] { return view() != first && !since("navigate").empty() && since("navigate").back()["view"] == view(); }));
      EXPECT_EQ(since("navigate").back()["url"], "https://play.skelvane.gg/lobby");
      EXPECT_EQ(since("script").size(), 8u) << "the new web view gets the page's scripts again";
    } else {
      ASSERT_TRUE(pump_until([&] { return !since("reload").empty(); }));
      EXPECT_EQ(since("reload").back()["url"], "https://play.skelvane.gg/lobby");
      EXPECT_EQ(view(), first);
    }
    recorder.destroyed.clear();
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w)) << "a dead page kept the window open";
    EXPECT_EQ(recorder.destroyed, std::vector<std::string>{"main"});
    EXPECT_TRUE(since("wrong_thread").empty());
    EXPECT_TRUE(since("call_after_end").empty()) << since("call_after_end")[0].dump();
  }
}

// --- visibility -----------------------------------------------------------

// The runtime's windows are children of ours and hear of no minimising or
// hiding: the host tells the controller, or a minimised game renders on and
// its page is never told it is hidden.
TEST_F(Win32Runtime, TheWebViewIsVisibleExactlyWhileItsWindowIsShownAndNotMinimised) {
  ASSERT_TRUE(make(description()).ok());
  HWND w = host.native_window("main");
  auto told = [&] {
    std::vector<bool> values;
    for (const auto& e : since("visible"))
      if (e["view"] == view()) values.push_back(e["value"].get<bool>());
    return values;
  };
  ASSERT_EQ(told(), std::vector<bool>{true}) << "made in a shown window";
  struct Step {
    const char* name;
    WindowOpKind op;
    bool visible;  // what the controller is told, once
  };
  const Step steps[] = {
      {"minimised", WindowOpKind::Minimize, false},
      {"restored", WindowOpKind::Unminimize, true},
      {"hidden", WindowOpKind::Hide, false},
      {"shown", WindowOpKind::Show, true},
      {"minimised again", WindowOpKind::Minimize, false},
      {"hidden while minimised", WindowOpKind::Hide, false},
      {"shown minimised", WindowOpKind::Show, false},
      {"restored again", WindowOpKind::Unminimize, true},
  };
  std::vector<bool> expected{true};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(host.apply("main", WindowOp::of(step.op)).ok());
    pump_until([] { return true; });
    EXPECT_EQ(bool(IsWindowVisible(w) && !IsIconic(w)), step.visible) << "the window itself";
    if (expected.back() != step.visible) expected.push_back(step.visible);
    EXPECT_EQ(told(), expected);
  }
  WindowDescription hidden = description("game");
  hidden.visible = false;
  ASSERT_TRUE(make(hidden).ok());
  auto game = since("visible");
  ASSERT_FALSE(game.empty());
  EXPECT_EQ(game.back()["view"], view());
  EXPECT_EQ(game.back()["value"], false) << "made in a hidden window";
  EXPECT_TRUE(since("wrong_thread").empty());
}

// --- resize edges over the page -------------------------------------------

// Where the system sends the mouse at the top strip of a frameless resizable
// window: to its border window while it can be resized there, else to the
// page. Full screen takes the sizing frame away, so the strip would answer as
// client area and swallow the page's clicks along the top of the screen.
TEST_F(Win32Runtime, NoResizeStripOverThePageWhileFullScreenOrMaximised) {
  struct Case {
    const char* name;
    bool made_full_screen;  // as the game window's borderless mode makes it
    std::optional<WindowOp> op;
    bool strip;            // the border window takes the point
    bool rebuilt = false;  // its web view was made again first (its browser ended)
  };
  const Case cases[] = {
      {"restored", false, std::nullopt, true},
      {"full screen", false, WindowOp::with_flag(WindowOpKind::SetFullscreen, true), false},
      {"left full screen", false, WindowOp::with_flag(WindowOpKind::SetFullscreen, false), true},
      {"maximised", false, WindowOp::of(WindowOpKind::Maximize), false},
      {"unmaximised", false, WindowOp::of(WindowOpKind::Unmaximize), true},
      {"made full screen", true, std::nullopt, false},
      {"made full screen, then left it", true, WindowOp::with_flag(WindowOpKind::SetFullscreen, false), true},
      {"its web view made again", false, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = host.native_window("main");
    if (!w || c.made_full_screen) {
      if (w) DestroyWindow(w);
      WindowDescription d = description();
      d.resizable = true;
      d.shadow = true;  // top-edge mode: the strip along the top
      d.always_on_top = true;
      d.fullscreen = c.made_full_screen;
      ASSERT_TRUE(make(d).ok());
      w = host.native_window("main");
    }
    if (c.op) {
      ASSERT_TRUE(host.apply("main", *c.op).ok());
    }
    if (c.rebuilt) {
      const int old = view();
      order({{"order", "browser_exit"}});
      ASSERT_TRUE(rebuilt(old));
    }
    pump_until([] { return true; });
    RECT client{};
    GetClientRect(w, &client);
    POINT p{client.right / 2, 1};
    ClientToScreen(w, &p);
    HWND at = WindowFromPoint(p);
    HWND border = find_resize_border(w);
    if (c.strip) {
      ASSERT_NE(border, nullptr);
      EXPECT_EQ(at, border);
      EXPECT_EQ(SendMessageW(border, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTTOP);
    } else {
      EXPECT_TRUE(at == w || IsChild(w, at)) << "the point is not in the window";
      EXPECT_NE(at, border) << "the border window takes the page's input";
      EXPECT_TRUE(border == nullptr || IsWindowVisible(border) == FALSE || [&] {
        RECT r{};
        GetWindowRect(border, &r);
        return IsRectEmpty(&r) != FALSE;
      }()) << "a border window with an area";
    }
  }
}

// --- the host's end -------------------------------------------------------

// Each window's end takes it out of the host's records, so the host's own end
// walks a copy: ending it with live windows ends every window and web view.
TEST_F(Win32Runtime, TheHostEndsWithLiveWindows) {
  std::vector<HWND> made;
  std::vector<int> views;
  Recorder own;
  {
    Win32Host other(create_event_loop(EventLoopAttributes{}), HostSettings{L"com.skelvane.desktop", &engine});
    other.attach(own);
    other.webview_state().runtime_installed = true;
    for (const char* label : {"main", "game", "third"}) {
      WindowDescription d = description(label);
      ASSERT_TRUE(other.prepare_page(d).ok());
      ASSERT_TRUE(other.create_window(d).ok());
      made.push_back(other.native_window(label));
      views.push_back(view());
    }
  }
  for (HWND w : made) EXPECT_FALSE(IsWindow(w));
  std::sort(own.destroyed.begin(), own.destroyed.end());
  EXPECT_EQ(own.destroyed, (std::vector<std::string>{"game", "main", "third"}));
  for (int v : views) {
    bool closed = false;
    for (const auto& e : since("close")) closed = closed || e["view"] == v;
    EXPECT_TRUE(closed) << "web view " << v << " was not closed";
  }
}

// --- stalls and failures that go on ----------------------------------------

// The runtime reports an unresponsive renderer every few seconds while a
// script runs long or the machine is busy. Only reports that go on for a
// time a user would call hung reload the page (and end its document); a
// level load that blocks for a few seconds keeps its state.
TEST_F(Win32Runtime, OnlyAHangThatGoesOnReloadsThePage) {
  struct Case {
    const char* name;
    int reports;     // reports before the page answers again; 0: it never does
    int stalls = 1;  // stalls of that many reports, a quiet while apart
  };
  const Case cases[] = {
      {"one report", 1},
      {"a stall of a few seconds", 3},
      {"stalls with a quiet while between them", 3, 3},
      {"a hang that goes on", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark = runtime.log().size();
    ASSERT_TRUE(make(description()).ok());
    ASSERT_TRUE(pump_until([&] { return !since("document").empty(); }));
    recorder.documents.clear();
    if (c.reports > 0) {
      for (int stall = 1; stall <= c.stalls; ++stall) {
        if (stall > 1) now += 11000;  // the page answered meanwhile: no report
        order({{"order", "hang"}, {"view", view()}});
        // A reload replaces the hung renderer, and its reports end.
        ASSERT_TRUE(pump_until(
            [&] { return since("process_failed").size() >= size_t(c.reports * stall) || !since("reload").empty(); }));
        order({{"order", "responsive"}, {"view", view()}});
      }
      // Everything raised before it has been delivered once this is logged.
      order({{"order", "window"}, {"view", view()}});
      ASSERT_TRUE(pump_until([&] { return !since("window").empty(); }));
      EXPECT_TRUE(since("reload").empty()) << "a stall reloaded the page";
      EXPECT_TRUE(recorder.documents.empty()) << "a stall ended the page's document";
    } else {
      order({{"order", "hang"}, {"view", view()}});
      ASSERT_TRUE(pump_until([&] { return !since("reload").empty(); }));
      size_t before = 0;
      for (const auto& e : since()) {
        if (e["event"] == "reload") break;
        before += e["event"] == "process_failed";
      }
      EXPECT_GE(before * kHangReportMs, 15000u) << "reloaded after " << before << " reports";
      EXPECT_LE(before * kHangReportMs, 21000u) << "reloaded after " << before << " reports";
      EXPECT_FALSE(recorder.documents.empty());
    }
    EXPECT_TRUE(stops.empty());
    DestroyWindow(host.native_window("main"));
  }
}

// A renderer that ends at every load, a page that hangs at every start and a
// browser that ends whenever it is started are recovered a few times within
// minutes; past that the client ends with a report instead of looping. A
// failure after the bound's time is recovered again.
TEST_F(Win32Runtime, APageThatKeepsFailingEndsWithAReport) {
  struct Case {
    const char* failure;  // the stand-in's order
    const char* report;   // in the client's last words
  };
  const Case cases[] = {
      {"render_exit", "its renderer ended again and again"},
      {"hang", "its page stopped answering again and again"},
      {"browser_exit", "its browser process ended again and again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    mark = runtime.log().size();
    stops.clear();
    ASSERT_TRUE(make(description()).ok());
    ASSERT_TRUE(pump_until([&] { return !since("document").empty(); }));
    const bool rebuilds = c.failure == std::string("browser_exit");
    size_t recovered = 0;
    auto recoveries = [&] { return rebuilds ? since("controller").size() - 1 : since("reload").size(); };
    for (int round = 0; round < 7; ++round) {
      SCOPED_TRACE(round);
      if (round == 3) now += RecoveryBudget::kWindowMs + 1000;
      order({{"order", c.failure}, {"view", view()}});
      if (round < 6) {
        ASSERT_TRUE(pump_until([&] { return recoveries() == recovered + 1; }));
        ++recovered;
        if (rebuilds) {
          ASSERT_TRUE(pump_until([&] { return since("navigate").back()["view"] == view(); }));
        } else {
          ASSERT_TRUE(pump_until([&] { return since("document").size() == recovered + 1; }));
        }
        EXPECT_TRUE(stops.empty());
      } else {
        ASSERT_TRUE(pump_until([&] { return !stops.empty(); }));
      }
    }
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("the web view of the window `main` was given up: " + std::string(c.report)),
              std::string::npos)
        << stops[0];
    EXPECT_EQ(recoveries(), 6u);
    EXPECT_TRUE(since("wrong_thread").empty());
    DestroyWindow(host.native_window("main"));
  }
}

// The runtime raises ProcessFailed and BrowserProcessExited in either order;
// only the latter says the data folder is free. The new web view is made
// after it, never against a folder still held.
TEST_F(Win32Runtime, ABrowserThatEndedIsMadeAgainOnceItHasLetGoOfItsFolder) {
  for (bool exited_first : {false, true}) {
    SCOPED_TRACE(exited_first ? "BrowserProcessExited first" : "ProcessFailed first");
    runtime.set(json{{"exited_first", exited_first}}.dump().c_str());
    mark = runtime.log().size();
    ASSERT_TRUE(make(description()).ok());
    const int first = view();
    recorder.documents.clear();
    order({{"order", "browser_exit"}});
    ASSERT_TRUE(rebuilt(first));
    EXPECT_TRUE(since("environment_busy").empty()) << "made while the old browser held the data folder";
    bool exited = false, made_after = false;
    for (const auto& e : since()) {
      exited = exited || e["event"] == "browser_exited";
      if (e["event"] == "environment" && exited) made_after = true;
    }
    EXPECT_TRUE(made_after);
    EXPECT_FALSE(recorder.documents.empty()) << "the dead page's document was not ended";
    EXPECT_TRUE(since("call_after_end").empty()) << since("call_after_end")[0].dump();
    DestroyWindow(host.native_window("main"));
  }
  runtime.set(R"({"exited_first": false})");
}

// Where BrowserProcessExited never comes, the dead web view is made again
// all the same once the wait for it has run out on the host's clock.
TEST_F(Win32Runtime, ABrowserWhoseExitIsNeverAnnouncedIsMadeAgainAfterTheWait) {
  ASSERT_TRUE(make(description()).ok());
  const int first = view();
  runtime.set(R"({"exit_turns": -1})");
  order({{"order", "browser_exit"}});
  ASSERT_TRUE(pump_until([&] { return !since("ended").empty(); }));
  // Everything raised before it has been delivered once this is logged.
  order({{"order", "window"}, {"view", first}});
  ASSERT_TRUE(pump_until([&] { return !since("window").empty(); }));
  EXPECT_EQ(view(), first) << "made again before the wait for the old browser ran out";
  now += 11000;
  ASSERT_TRUE(rebuilt(first));
  EXPECT_TRUE(since("environment_busy").empty());
  EXPECT_TRUE(since("call_after_end").empty()) << since("call_after_end")[0].dump();
  runtime.set(R"({"exit_turns": 40})");
  DestroyWindow(host.native_window("main"));
}

// A file dropped from outside on the runtime's window makes the runtime
// navigate the page to it unless external drops are off: off for every
// window, with drop handling of its own or without. A web view made again
// gets the shell's drop target on its windows, as the first one did.
TEST_F(Win32Runtime, NoDropNavigatesThePage) {
  struct Case {
    const char* name;
    bool drop_handling;
    bool rebuilt;
  };
  const Case cases[] = {
      {"without drop handling", false, false},
      {"with drop handling", true, false},
      {"with drop handling, its web view made again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark = runtime.log().size();
    WindowDescription d = description();
    d.drag_drop_enabled = c.drop_handling;
    ASSERT_TRUE(make(d).ok());
    HWND w = host.native_window("main");
    if (c.rebuilt) {
      const int old = view();
      order({{"order", "browser_exit"}});
      ASSERT_TRUE(rebuilt(old));
    }
    order({{"order", "drop"}, {"view", view()}, {"tag", c.name}});
    ASSERT_TRUE(pump_until([&] { return !since("dropped").empty(); }));
    EXPECT_EQ(since("dropped").back()["navigated"], false) << "the page went to the dropped file";
    if (c.drop_handling) {
      // A window whose target is the shell's refuses another registration.
      struct Walk {
        int windows = 0, registered = 0;
      } walk;
      EnumChildWindows(
          w,
          [](HWND child, LPARAM data) -> BOOL {
            auto* walk = reinterpret_cast<Walk*>(data);
            ++walk->windows;
            DropTarget* probe = new DropTarget(child, [](const WindowEvent&) {});
            const HRESULT hr = RegisterDragDrop(child, probe);
            if (hr == DRAGDROP_E_ALREADYREGISTERED) ++walk->registered;
            if (SUCCEEDED(hr)) RevokeDragDrop(child);
            probe->Release();
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&walk));
      EXPECT_GT(walk.windows, 0);
      EXPECT_EQ(walk.registered, walk.windows) << "a window below without the shell's drop target";
    }
    DestroyWindow(w);
  }
}

// --- creation waits ---------------------------------------------------------

// A creation whose completion never comes ends when its window is closed,
// and otherwise after an upper time: a process with no window never holds
// on to it (and so to the single-instance guard).
TEST_F(Win32Runtime, ACreationThatNeverCompletesEnds) {
  struct Case {
    const char* silent;  // the stand-in's setting
    const char* step;    // outstanding while it waits
    bool closed;         // the user closes the window meanwhile; else time runs out
  };
  const Case cases[] = {
      {"silent_environments", "environment", true},
      {"silent_controllers", "controller", true},
      {"silent_controllers", "controller", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.closed ? ", closed" : ", never answered"));
    mark = runtime.log().size();
    recorder.destroyed.clear();
    runtime.set(json{{c.silent, 1}}.dump().c_str());
    bool acted = false;
    HWND window = nullptr;
    on_hook = [&](const std::string& what) {
      if (acted || what != c.step) return;
      acted = true;
      window = host.native_window("main");
      if (c.closed) {
        if (window) SendMessageW(window, WM_CLOSE, 0, 0);
      } else {
        now += 61000;
      }
    };
    Result<void> created = Error{"not made"};
    {
      QuitGuard guard;
      created = make(description());
      EXPECT_FALSE(guard.fired()) << "the creation waited until the guard ended it";
    }
    on_hook = nullptr;
    EXPECT_TRUE(acted);
    ASSERT_FALSE(created.ok());
    if (c.closed) {
      EXPECT_EQ(created.message(), "runtime error: failed to create window");
      EXPECT_EQ(recorder.destroyed, std::vector<std::string>{"main"});
    } else {
      // A window whose web view was never made is no window of the
      // application: its end is not reported.
      EXPECT_NE(created.message().find("did not finish"), std::string::npos) << created.message();
      EXPECT_TRUE(pump_until([&] { return !IsWindow(window); }));
      EXPECT_TRUE(recorder.destroyed.empty());
    }
    EXPECT_EQ(host.native_window("main"), nullptr);
    EXPECT_FALSE(host.webview_state().contexts.labels(host.webview_state().local_data_folder).has_value());
    // Nothing of it stays: the label can be made again.
    runtime.set(json{{c.silent, 0}}.dump().c_str());
    ASSERT_TRUE(make(description()).ok());
    DestroyWindow(host.native_window("main"));
  }
}

// --- what the network asks of the user ------------------------------------

// Left alone, the runtime shows its certificate interstitial (through which
// the user may go on to an impostor under the game's origin), a credential
// prompt in the server's words, or a client-certificate dialog. Each is
// refused without a dialog.
TEST_F(Win32Runtime, CertificateErrorsAndCredentialRequestsAreRefusedWithoutADialog) {
  struct Case {
    const char* order;
    json outcome;  // what the stand-in logs of the request's end
  };
  const Case cases[] = {
      {"certificate_error", {{"action", "cancel"}, {"interstitial", false}, {"loaded", false}}},
      {"basic_auth", {{"cancelled", true}, {"dialog", false}}},
      {"client_certificate", {{"dialog", false}, {"certificate", false}}},
  };
  ASSERT_TRUE(make(description()).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    order({{"order", c.order},
           {"view", view()},
           {"tag", c.order},
           {"uri", "https://play.skelvane.gg/lobby"},
           {"challenge", "Basic realm=\"Type your game password here\""}});
    json outcome;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : since(c.order)) outcome = e;
      return !outcome.is_null();
    }));
    for (const auto& [key, value] : c.outcome.items()) EXPECT_EQ(outcome[key], value) << outcome.dump();
  }
  EXPECT_TRUE(since("wrong_thread").empty());
}

// --- data folders ---------------------------------------------------------

TEST_F(Win32Runtime, TheAbsentDataFolderIsAContextOfItsOwn) {
  host.webview_state().local_data_folder.reset();
  WindowDescription d = description();
  ASSERT_TRUE(host.create_window(d).ok());
  EXPECT_EQ(host.webview_state().contexts.labels(std::nullopt), (std::set<std::string>{"main"}));
  DestroyWindow(host.native_window("main"));
  EXPECT_FALSE(host.webview_state().contexts.labels(std::nullopt).has_value()) << "left when its web view closed";
}

}  // namespace
}  // namespace skelvane::shell::win32
