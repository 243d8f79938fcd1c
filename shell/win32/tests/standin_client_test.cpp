// The whole Windows client (standin/skelvane.exe) on the stand-in runtime
// beside it: what the host asks of the runtime for `main` (options, settings,
// scripts, filter, navigation, focus) value by value, the start-up hook (the
// scheme keys and the live URL), page
// calls by both transports from an admitted and an unlisted origin, the game
// window, both windows' titles and icons, a second launch handed over, a
// restart and an exit code. The stand-in writes
// what it was asked to events.jsonl and takes the test's orders from
// orders.jsonl (standin/standin.cpp).
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/limits.h"
#include "shell/win32/tests/child_process.h"
#include "skelvane/settings.h"

namespace skelvane::shell::win32 {
namespace {

using nlohmann::json;

constexpr char kGame[] = "https://play.skelvane.gg";
constexpr char kUnlisted[] = "https://skelvane.gg";

// Every wait below is for what the client does, never for a time; the guard
// only ends a test that would otherwise hang, and is long because the client
// runs under Wine on a machine that may be busy with a whole parallel suite.
constexpr ULONGLONG kGuardMs = 240000;

class StandIn {
 public:
  StandIn() {
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp, n) + L"skelvane-standin-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    DeleteFileW((dir_ + L"\\events.jsonl").c_str());
    DeleteFileW((dir_ + L"\\orders.jsonl").c_str());
  }
  const std::wstring& dir() const { return dir_; }

  std::vector<json> events(DWORD pid) {
    std::vector<json> out;
    for (const auto& e : read_events())
      if (e.value("pid", 0u) == pid) out.push_back(e);
    return out;
  }
  // The first event of the process (any process for 0) that `match`
  // accepts, once it is there.
  json wait_for(DWORD pid, const std::function<bool(const json&)>& match) {
    const ULONGLONG deadline = GetTickCount64() + kGuardMs;
    for (;;) {
      for (const auto& e : read_events())
        if ((pid == 0 || e.value("pid", 0u) == pid) && match(e)) return e;
      if (GetTickCount64() > deadline) return json();
      Sleep(20);
    }
  }
  void order(const json& o) const {
    std::ofstream out(std::filesystem::path(dir_ + L"\\orders.jsonl"), std::ios::app | std::ios::binary);
    out << o.dump() << "\n";
  }

 private:
  // The log read on from where the last read ended: only whole lines, so an
  // event still being written is taken once it is complete.
  const std::vector<json>& read_events() {
    std::ifstream in(std::filesystem::path(dir_ + L"\\events.jsonl"), std::ios::binary);
    in.seekg(read_);
    const std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = fresh.find('\n', start)) != std::string::npos; start = end + 1) {
      json e = json::parse(fresh.begin() + start, fresh.begin() + end, nullptr, false);
      if (!e.is_discarded()) events_.push_back(std::move(e));
    }
    read_ += static_cast<std::streamoff>(start);
    return events_;
  }

  std::wstring dir_;
  std::streamoff read_ = 0;
  std::vector<json> events_;
};

std::wstring client_path() { return testing::sibling_executable(L"standin\\skelvane.exe"); }

// A protocol call as the page's fetch sends it.
json protocol_order(const std::string& tag, const std::string& cmd, const std::string& origin, const std::string& key,
                    const std::string& body = "{}", const std::string& method = "POST") {
  return {{"order", "request"},
          {"view", 0},
          {"tag", tag},
          {"method", method},
          {"uri", "http://ipc.localhost/" + cmd},
          {"body", body},
          {"headers", json::array({json::array({"Origin", origin}), json::array({"Content-Type", "application/json"}),
                                   json::array({"Skelvane-Callback", "1"}), json::array({"Skelvane-Error", "2"}),
                                   json::array({"Skelvane-Invoke-Key", key})})}};
}

// A user who closes the window while the runtime starts (Alt+F4 during a
// slow cold start) ends the client as the close of its last window always
// does, with 0: no crash report. Run before the suite below starts its client,
// so each launch here is the first instance.
TEST(StandInClientStart, ClosedWhileMainIsMadeEndsWithZero) {
  // Also when the step's completion never comes: a process with no window
  // would hold the single-instance guard for ever.
  const json behaviours[] = {
      {{"close_when", "environment"}},
      {{"close_when", "controller"}},
      {{"close_when", "script"}},
      {{"close_when", "environment"}, {"silent_environments", 1}},
      {{"close_when", "controller"}, {"silent_controllers", 1}},
  };
  for (const json& behaviour : behaviours) {
    SCOPED_TRACE(behaviour.dump());
    StandIn standin;
    SetEnvironmentVariableW(L"SKELVANE_STANDIN_DIR", standin.dir().c_str());
    SetEnvironmentVariableA("SKELVANE_STANDIN_BEHAVIOUR", behaviour.dump().c_str());
    testing::ChildProcess client;
    const bool started = client.start(client_path(), L"");
    SetEnvironmentVariableA("SKELVANE_STANDIN_BEHAVIOUR", nullptr);
    SetEnvironmentVariableW(L"SKELVANE_STANDIN_DIR", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(client.wait(), 0u);
    const auto events = standin.events(client.pi.dwProcessId);
    auto has = [&](const char* kind) {
      return std::any_of(events.begin(), events.end(), [&](const json& e) { return e["event"] == kind; });
    };
    EXPECT_TRUE(has("environment")) << "the client did not start its web view";
    EXPECT_FALSE(has("navigate")) << "main was made all the same";
  }
}

class StandInClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin = std::make_unique<StandIn>();
    SetEnvironmentVariableW(L"SKELVANE_STANDIN_DIR", standin->dir().c_str());
    SetEnvironmentVariableW(L"SKELVANE_LIVE_URL", L"http://localhost:3000/launcher");
    client = std::make_unique<testing::ChildProcess>();
    ASSERT_TRUE(client->start(client_path(), L"")) << GetLastError();
    SetEnvironmentVariableW(L"SKELVANE_LIVE_URL", nullptr);
    pid = client->pi.dwProcessId;
    key = come_up(pid);
    ASSERT_EQ(key.size(), 20u) << "the client did not come up on the stand-in runtime";
  }
  static void TearDownTestSuite() {
    if (client && client->pi.hProcess) TerminateProcess(client->pi.hProcess, 1);
    client.reset();
    if (HANDLE left = restarted ? OpenProcess(PROCESS_TERMINATE, FALSE, restarted) : nullptr) {
      TerminateProcess(left, 1);
      CloseHandle(left);
    }
    SetEnvironmentVariableW(L"SKELVANE_STANDIN_DIR", nullptr);
    // The prefix is shared with the other client tests, which expect no scheme.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\skelvane");
  }

  // The page-call key of a client process, once the start-up hook has
  // followed the live URL; empty if it never does.
  static std::string come_up(DWORD process) {
    json live = standin->wait_for(process, [](const json& e) {
      return e["event"] == "navigate" && e["url"] == "http://localhost:3000/launcher";
    });
    if (live.is_null()) return {};
    const std::string marker = "const __SKELVANE_INVOKE_KEY__ = \"";
    for (const auto& e : standin->events(process)) {
      if (e["event"] != "script") continue;
      const std::string source = e["source"];
      if (size_t at = source.find(marker); at != std::string::npos) return source.substr(at + marker.size(), 20);
    }
    return {};
  }
  // The window around a view as the client's own process sees it.
  static json window_of(int view) {
    standin->order({{"order", "window"}, {"view", view}});
    return standin->wait_for(pid, [view](const json& e) { return e["event"] == "window" && e["view"] == view; });
  }
  static json response(const std::string& tag) {
    return standin->wait_for(pid, [&](const json& e) { return e["event"] == "response" && e["tag"] == tag; });
  }
  static json execute_with(const std::string& text) {
    return standin->wait_for(pid, [&](const json& e) {
      return e["event"] == "execute" && e["script"].get<std::string>().find(text) != std::string::npos;
    });
  }

  static inline std::unique_ptr<StandIn> standin;
  static inline std::unique_ptr<testing::ChildProcess> client;
  static inline DWORD pid = 0;
  static inline std::string key;
  static inline DWORD restarted = 0;
};

TEST_F(StandInClient, MainGetsTheEnvironmentOptionsValueByValue) {
  json env = standin->wait_for(pid, [](const json& e) { return e["event"] == "environment"; });
  ASSERT_FALSE(env.is_null());
  EXPECT_TRUE(env["browser_folder"].is_null());
  EXPECT_TRUE(env["data_folder"].get<std::string>().ends_with("\\com.skelvane.desktop")) << env.dump();
  EXPECT_TRUE(env["data_folder_exists"].get<bool>()) << "the data folder is made before the web view";
  const json& o = env["options"];
  const std::string own = std::string(settings::shell_protocol) + ".localhost";
  EXPECT_EQ(o["AdditionalBrowserArguments"],
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required"
            " --host-resolver-rules=\"MAP ipc.localhost ~NOTFOUND, MAP ipc.localhost. ~NOTFOUND, MAP " +
                own + " ~NOTFOUND, MAP " + own + ". ~NOTFOUND\"");
  EXPECT_FALSE(o["Language"].get<std::string>().empty());
  EXPECT_EQ(o["TargetCompatibleBrowserVersion"], "145.0.3800.47");
  EXPECT_EQ(o["AllowSingleSignOnUsingOSPrimaryAccount"], false);
  EXPECT_EQ(o["ExclusiveUserDataFolderAccess"], false);
  EXPECT_EQ(o["IsCustomCrashReportingEnabled"], false);
  EXPECT_EQ(o["CustomSchemeRegistrations"], 0);
  EXPECT_EQ(o["EnableTrackingPrevention"], true);
  EXPECT_EQ(o["AreBrowserExtensionsEnabled"], false);
  EXPECT_EQ(o["ChannelSearchKind"], 0);
  EXPECT_EQ(o["ReleaseChannels"], 0xF);
  EXPECT_EQ(o["ScrollBarStyle"], 0);
}

TEST_F(StandInClient, MainGetsItsControllerSettingsScriptsAndPageInOrder) {
  std::vector<json> view;
  for (const auto& e : standin->events(pid))
    if (e.value("view", -1) == 0) view.push_back(e);
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view[0]["event"], "controller");
  EXPECT_EQ(view[0]["window"], "Skelvane");
  EXPECT_EQ(view[0]["parent_child"], true) << "the web view lives in the host child window";
  EXPECT_EQ(view[0]["options"]["private"], false);
  EXPECT_EQ(view[0]["options"]["background"], json::array({255, 5, 6, 8}));

  std::vector<std::string> kinds;
  std::vector<std::pair<std::string, json>> settings;
  std::vector<std::string> scripts;
  for (const auto& e : view) {
    kinds.push_back(e["event"]);
    if (e["event"] == "setting") settings.emplace_back(e["name"], e["value"]);
    if (e["event"] == "script") scripts.push_back(e["source"]);
  }
  const std::vector<std::pair<std::string, json>> expected = {
      {"IsStatusBarEnabled", false},       {"AreDefaultContextMenusEnabled", true},
      {"IsZoomControlEnabled", false},     {"AreDevToolsEnabled", false},
      {"IsScriptEnabled", true},           {"UserAgent", "SkelvaneDesktop/1.0"},
      {"IsGeneralAutofillEnabled", true},  {"IsPinchZoomEnabled", false},
      {"IsSwipeNavigationEnabled", false}, {"IsNonClientRegionSupportEnabled", true}};
  EXPECT_EQ(settings, expected);

  // The page bridge's scripts, each registered once: one alone holds the
  // key, one carries the labels, one reaches the runtime's message channel.
  ASSERT_GE(scripts.size(), 9u);
  auto count = [&](const std::string& text) {
    return std::count_if(scripts.begin(), scripts.end(),
                         [&](const std::string& s) { return s.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count(key), 1);
  EXPECT_EQ(count("currentWindow: { label: \"main\" }"), 1);
  EXPECT_GE(count("chrome.webview"), 1);

  // Registered, filter added, then navigation, visibility and focus.
  auto at = [&](const std::string& kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  const auto last_script = (kinds.rend() - std::find(kinds.rbegin(), kinds.rend(), "script")) - 1;
  EXPECT_LT(last_script, at("filter"));
  EXPECT_LT(at("filter"), at("navigate"));
  EXPECT_LT(at("navigate"), at("visible"));
  EXPECT_LT(at("visible"), at("focus"));
  // The bridge's exact protocol address, then the client's own origin over
  // both schemes, at any port and with a user name.
  const std::string own = std::string(settings::shell_protocol) + ".localhost";
  std::vector<std::string> filters;
  for (const auto& e : view) {
    if (e["event"] != "filter") continue;
    filters.push_back(e["uri"]);
    EXPECT_EQ(e["kinds"], 0xFFFFFFFFu);
    EXPECT_EQ(e["context"], 0);  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
  }
  EXPECT_EQ(filters, (std::vector<std::string>{"http://ipc.localhost/*", "http://" + own + "*", "http://*@" + own + "*",
                                               "https://" + own + "*", "https://*@" + own + "*"}));
  EXPECT_EQ(view[at("navigate")]["url"], std::string(kGame) + "/launcher");
}

TEST_F(StandInClient, StartupHookRegistersTheSchemeAndMainIsShownWithTitleAndIcon) {
  HKEY scheme = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\skelvane", 0, KEY_READ, &scheme), ERROR_SUCCESS);
  if (scheme) RegCloseKey(scheme);
  // EnumWindows walks a snapshot: a FindWindowEx walk ends early when the
  // window it stands on closes, and other tests' clients close theirs.
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        wchar_t cls[64] = {};
        GetWindowThreadProcessId(w, &owner);
        GetClassNameW(w, cls, 64);
        if (owner == s->pid && std::wstring_view(cls) == L"SkelvaneWindow") s->found = w;
        return s->found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  HWND main = search.found;
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  // Asked inside the client: another process gets no answer for the icon.
  json window = window_of(0);
  EXPECT_EQ(window["title"], settings::product_name);
  EXPECT_EQ(window["big_icon"], json::array({256, 256})) << window.dump();
  EXPECT_EQ(window["small_icon"], json::array({256, 256}));
}

TEST_F(StandInClient, ProtocolCallsAreAnsweredByOriginAsTheEngineReportsIt) {
  standin->order(protocol_order("admitted", "plugin%3Aapp%7Cversion", kGame, key));
  standin->order(protocol_order("unlisted", "plugin%3Aapp%7Cversion", kUnlisted, key));
  standin->order(protocol_order("preflight", "plugin%3Aapp%7Cversion", kGame, "", "", "OPTIONS"));
  json admitted = response("admitted");
  json unlisted = response("unlisted");
  json preflight = response("preflight");
  ASSERT_FALSE(admitted.is_null());
  EXPECT_EQ(admitted["status"], 200);
  EXPECT_NE(admitted["headers"].get<std::string>().find("Skelvane-Response: ok"), std::string::npos) << admitted.dump();
  EXPECT_NE(admitted["headers"].get<std::string>().find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(admitted["body"], "\"0.8.3\"");
  ASSERT_FALSE(unlisted.is_null());
  EXPECT_EQ(unlisted["status"], 200);
  EXPECT_NE(unlisted["headers"].get<std::string>().find("Skelvane-Response: error"), std::string::npos);
  EXPECT_EQ(unlisted["body"], "\"Command plugin:app|version not allowed by ACL\"");
  ASSERT_FALSE(preflight.is_null());
  EXPECT_EQ(preflight["status"], 200);
  EXPECT_NE(preflight["headers"].get<std::string>().find("Access-Control-Allow-Headers: *"), std::string::npos);
}

// Every request to the client's own origin name, on any port, over both
// schemes, from any source, is answered by the client itself with its 404:
// nothing goes on to a server that listens on that port. Addresses that
// only look like it go on as any other request does.
TEST_F(StandInClient, OwnOriginRequestsAreAnsweredByTheClient) {
  const std::string own = std::string(settings::shell_protocol) + ".localhost";
  // Resource contexts as the SDK numbers them.
  enum Context { kDocument = 1, kImage = 3, kScript = 6, kFetch = 8, kEventSource = 10 };
  struct Case {
    std::string uri;
    std::string method;
    bool answered;
    int context = kFetch;
    const char* source_kind = "document";
  };
  const Case cases[] = {
      {"http://" + own + ":3000/launcher", "GET", true},
      {"http://" + own + "/", "GET", true},
      {"https://" + own + ":8443/play?x=1", "GET", true},
      {"http://user:secret@" + own + ":3000/", "GET", true},
      {"http://" + own + ":3000/report", "POST", true},
      {"http://" + own + ".example/", "GET", false},
      {"http://" + own + ":80@example.com/", "GET", false},
      {"http://localhost:3000/?" + own, "GET", false},
      // The root's trailing dot names the same host.
      {"http://" + own + ".:3000/launcher", "GET", true},
      {"https://" + own + "./", "GET", true},
      {"http://" + own + ".:3000/", "GET", true, kDocument},
      {"http://" + own + ".:3000/a.png", "GET", true, kImage},
      {"http://" + own + ":3000/a.js", "GET", true, kScript},
      {"http://" + own + ".:3000/events", "GET", true, kEventSource},
      {"http://" + own + ":3000/sw", "GET", true, kFetch, "service_worker"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    standin->order({{"order", "request"},
                    {"view", 0},
                    {"tag", "own" + std::to_string(i)},
                    {"method", cases[i].method},
                    {"uri", cases[i].uri},
                    {"context", cases[i].context},
                    {"source_kind", cases[i].source_kind}});
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    json r = response("own" + std::to_string(i));
    ASSERT_FALSE(r.is_null()) << c.uri;
    if (c.answered) {
      EXPECT_EQ(r["status"], 404) << c.uri;
      EXPECT_NE(r["body"].get<std::string>().find("<p>There is no page at this address.</p>"), std::string::npos)
          << c.uri;
      EXPECT_NE(r["headers"].get<std::string>().find("Content-Type: text/html"), std::string::npos) << r.dump();
    } else {
      EXPECT_TRUE(r["status"].is_null()) << c.uri << ": " << r.dump();
    }
  }
}

// Wrong-key requests stay deferred (completing one unanswered would send it on
// to the network); past the bound the oldest ends as an empty 500 with the
// access-control headers of every reply, which the page's fetch reads as an
// error reply (a network error would make it send the call again by posted
// message).
TEST_F(StandInClient, WrongKeyRequestsStayUnansweredWithinTheBound) {
  const size_t sent = limits::kParkedPageRequests + 1;
  for (size_t i = 0; i < sent; ++i)
    standin->order(
        protocol_order("wrong" + std::to_string(i), "plugin%3Aapp%7Cversion", kGame, "00000000000000000000"));
  standin->order(protocol_order("right", "plugin%3Aapp%7Cversion", kGame, key));
  ASSERT_EQ(response("right")["body"], "\"0.8.3\"");
  std::vector<json> ended;
  for (const auto& e : standin->events(pid))
    if (e["event"] == "response" && e["tag"].get<std::string>().starts_with("wrong")) ended.push_back(e);
  ASSERT_EQ(ended.size(), 1u) << json(ended).dump();
  EXPECT_EQ(ended[0]["tag"], "wrong0");
  EXPECT_EQ(ended[0]["body"], "");
  EXPECT_EQ(ended[0]["status"], 500);
  EXPECT_NE(ended[0]["headers"].get<std::string>().find("Access-Control-Allow-Origin: *"), std::string::npos);
}

TEST_F(StandInClient, PostedMessagesAreCreditedToTheSourceTheEngineReports) {
  auto message = [&](const std::string& source, int callback) {
    json call = {{"cmd", "plugin:app|version"}, {"callback", callback},
                 {"error", callback + 1},       {"options", {{"customProtocolIpcBlocked", true}}},
                 {"payload", json::object()},   {"__SKELVANE_INVOKE_KEY__", key}};
    standin->order({{"order", "message"}, {"view", 0}, {"source", source}, {"text", call.dump()}});
  };
  message(std::string(kGame) + "/launcher", 7001);
  message(std::string(kUnlisted) + "/", 7101);
  json ok = execute_with("7001");
  ASSERT_FALSE(ok.is_null());
  EXPECT_NE(ok["script"].get<std::string>().find("\"0.8.3\""), std::string::npos) << ok.dump();
  json refused = execute_with("7102");
  ASSERT_FALSE(refused.is_null());
  EXPECT_NE(refused["script"].get<std::string>().find("Command plugin:app|version not allowed by ACL"),
            std::string::npos);
}

// A page's own text comes after an empty address and its document's text
// (the runtime gives the address): the error about an unreadable one is sent
// to that document, behind its gate.
TEST_F(StandInClient, AnUnreadablePageTextGetsItsErrorInItsDocument) {
  const std::string document = "5f0e9a2c4b7d31e8a6c0f2d4b8e1a3c7";
  standin->order({{"order", "message"},
                  {"view", 0},
                  {"source", std::string(kUnlisted) + "/"},
                  {"text", "\n" + document + "\n{not json"}});
  json error = execute_with(document);
  ASSERT_FALSE(error.is_null());
  const std::string script = error["script"];
  EXPECT_NE(script.find("(\"" + document + "\")"), std::string::npos) << script;
  EXPECT_NE(script.find("console.error(\"JSON error: "), std::string::npos) << script;
}

// A page's listeners belong to its document: a new document in the main
// frame starts without them, a change within the document keeps them.
TEST_F(StandInClient, ListenersLastAsLongAsTheirDocument) {
  struct Case {
    const char* event;
    bool same_document;
    const char* url;
  };
  for (Case c : {Case{"skelvane-test-same", true, "https://play.skelvane.gg/launcher#news"},
                 Case{"skelvane-test-new", false, "https://play.skelvane.gg/launcher"}}) {
    SCOPED_TRACE(c.event);
    const std::string tag = c.event;
    standin->order(protocol_order(tag + "-listen", "plugin%3Aevent%7Clisten", kGame, key,
                                  json{{"event", c.event}, {"target", {{"kind", "Any"}}}, {"handler", 4242}}.dump()));
    ASSERT_EQ(response(tag + "-listen")["status"], 200);
    standin->order({{"order", "document"}, {"view", 0}, {"same", c.same_document}, {"url", c.url}});
    standin->wait_for(pid, [&](const json& e) { return e["event"] == "document" && e["url"] == c.url; });
    standin->order(protocol_order(tag + "-emit", "plugin%3Aevent%7Cemit", kGame, key,
                                  json{{"event", c.event}, {"payload", 1}}.dump()));
    ASSERT_EQ(response(tag + "-emit")["body"], "null");
    size_t delivered = 0;
    for (const auto& e : standin->events(pid)) {
      if (e["event"] != "execute") continue;
      const std::string script = e["script"];
      delivered += script.find("__internal_unstable_listeners_function_id__") != std::string::npos &&
                   script.find(c.event) != std::string::npos;
    }
    EXPECT_EQ(delivered, c.same_document ? 1u : 0u);
  }
}

TEST_F(StandInClient, OpenSkelvaneWindowMakesTheGameWindowThroughTheSameHost) {
  const std::string url = std::string(kGame) + "/play";
  standin->order(
      protocol_order("game", "open_skelvane_window", kGame, key, json{{"url", url}, {"mode", "windowed"}}.dump()));
  json answered = response("game");
  ASSERT_FALSE(answered.is_null());
  EXPECT_EQ(answered["body"], "null") << answered.dump();
  json navigated = standin->wait_for(pid, [](const json& e) { return e["event"] == "navigate" && e["view"] == 1; });
  EXPECT_EQ(navigated["url"], url);
  bool user_agent = false;
  for (const auto& e : standin->events(pid))
    if (e.value("view", -1) == 1 && e["event"] == "setting" && e["name"] == "UserAgent") user_agent = true;
  EXPECT_FALSE(user_agent) << "the game window keeps the runtime's user agent";
  json window = window_of(1);
  EXPECT_EQ(window["title"], settings::product_name);
  EXPECT_EQ(window["big_icon"], json::array({256, 256})) << window.dump();
}

std::string lower_without_extended_prefix(std::string path) {
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

TEST_F(StandInClient, SecondLaunchIsHandedOverThenRestartAndExitEndWithTheirCodes) {
  testing::ChildProcess second;
  ASSERT_TRUE(second.start(client_path(), L" skelvane://join/1"));
  EXPECT_EQ(second.wait(), 0u);
  standin->order(protocol_order("link", "plugin%3Adeep-link%7Cget_current", kGame, key));
  json link = response("link");
  EXPECT_NE(link["body"].get<std::string>().find("skelvane://join/1"), std::string::npos) << link.dump();

  // A restart ends this process with 0 and starts the same executable with
  // the same arguments, which comes up as the first instance again.
  const json first = standin->wait_for(pid, [](const json& e) { return e["event"] == "environment"; });
  standin->order(protocol_order("restart", "plugin%3Aprocess%7Crestart", kGame, key));
  EXPECT_EQ(client->wait(), 0u);
  const json again = standin->wait_for(0, [](const json& e) { return e["event"] == "environment" && e["pid"] != pid; });
  ASSERT_FALSE(again.is_null()) << "no client came up after the restart";
  restarted = again["pid"];
  EXPECT_EQ(lower_without_extended_prefix(again["module"]), lower_without_extended_prefix(first["module"]));
  EXPECT_EQ(again["arguments"], first["arguments"]);
  const std::string new_key = come_up(restarted);
  ASSERT_EQ(new_key.size(), 20u) << "the restarted client did not come up";
  EXPECT_NE(new_key, key) << "each process draws its own key";

  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, restarted);
  ASSERT_NE(process, nullptr);
  standin->order(protocol_order("exit", "plugin%3Aprocess%7Cexit", kGame, new_key, "{\"code\":3}"));
  EXPECT_EQ(WaitForSingleObject(process, testing::kChildGuardMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 3u);
  restarted = 0;
}

}  // namespace
}  // namespace skelvane::shell::win32
