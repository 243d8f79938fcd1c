/*
 * Drives Application against FakeHost, which records each applied window operation in `ops` as
 * label, operation kind number and text, and each created label in `created`. `run` calls its
 * callback on the main thread, keeps the loop going until an exit request or the last window's
 * end, and returns the exit code. A call made on the main thread reaches the host at once and
 * returns the host's result. A call from another thread is queued and runs on the main thread in
 * call order; calls that create or query wait for their answer. The tests cover label reservation,
 * parent checks, the texts after the loop ends, per-instance script delivery, window events, close
 * checks and label characters.
 */
#include "shell/core/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/core/label.h"
#include "shell/core/tests/fake_host.h"

namespace skelvane::shell {
namespace {

using fakes::FakeHost;

// Only the label is set; every other field keeps its default.
WindowDescription described(std::string label) {
  WindowDescription d;
  d.label = std::move(label);
  return d;
}

// The five calls come from a worker while `run`'s callback still holds the main thread, so each of
// them only queues.
TEST(ApplicationTest, OperationsFromAnotherThreadRunOnTheMainThreadInCallOrder) {
  FakeHost host;
  Application app(host);
  int code = app.run([&](Application& a) {
    ASSERT_TRUE(a.build_webview_window(described("game")).ok());
    std::thread worker([&] {
      EXPECT_TRUE(a.show_window("game").ok());
      EXPECT_TRUE(a.unminimize_window("game").ok());
      EXPECT_TRUE(a.navigate_webview("game", "https://play.skelvane.gg/hub").ok());
      EXPECT_TRUE(a.set_window_fullscreen("game", true).ok());
      EXPECT_TRUE(a.focus_window("game").ok());
      // The exit request queues behind the five operations, so they all run before the loop ends
      // with 7.
      a.request_exit(7);
    });
    worker.join();
    // Nothing ran yet: the worker only queued.
    EXPECT_TRUE(host.ops.empty());
  });
  EXPECT_EQ(code, 7);
  // Each entry is label, operation kind number and text; only navigation carries a text. The order
  // matches the order the worker made its calls.
  std::vector<std::string> expected = {"game:0:", "game:2:", "game:5:https://play.skelvane.gg/hub",
                                       "game:6:", "game:4:"};
  EXPECT_EQ(host.ops, expected);
}

// On the main thread the call runs before it returns: `ops` already has one entry right after
// `show_window`.
TEST(ApplicationTest, OperationsOnTheMainThreadRunAtOnceWithTheHostsResult) {
  FakeHost host;
  Application app(host);
  app.run([&](Application& a) {
    ASSERT_TRUE(a.build_webview_window(described("main")).ok());
    EXPECT_TRUE(a.show_window("main").ok());
    EXPECT_EQ(host.ops.size(), 1u);
    // With `fail_ops` set, maximize returns the fake host's failure text unchanged. A state query
    // is not an operation and still answers, with the fake's inner width of 960.
    host.fail_ops = true;
    auto r = a.maximize_window("main");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "op failed");
    auto state = a.window_state("main");
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->inner_width, 960u);
    a.request_exit(0);
  });
}

// Once `run` has returned, `loop_ended` is true. Every call then fails with the send error,
// whichever thread makes it, and nothing reaches the host.
TEST(ApplicationTest, AfterTheLoopEndedOperationsFailWithTheSendError) {
  FakeHost host;
  Application app(host);
  app.run([](Application& a) { a.request_exit(0); });
  EXPECT_TRUE(app.loop_ended());
  EXPECT_EQ(app.show_window("main").message(), "runtime error: failed to send message to the webview");
  std::thread worker([&] {
    EXPECT_EQ(app.focus_window("game").message(), "runtime error: failed to send message to the webview");
    EXPECT_EQ(app.build_webview_window(described("game")).message(),
              "runtime error: failed to send message to the webview");
    EXPECT_EQ(app.window_state("game").message(), "runtime error: failed to send message to the webview");
  });
  worker.join();
  EXPECT_TRUE(host.ops.empty());
  EXPECT_TRUE(host.created.empty());
}

// The worker is started inside the callback and joined only after `run` returns. Its blocking
// creation requests are answered by the loop that begins once the callback is done.
TEST(ApplicationTest, CreationFromAnotherThreadWaitsAndReturnsTheHostsError) {
  FakeHost host;
  Application app(host);
  std::thread worker;
  app.run([&](Application& a) {
    // The worker's requests need this thread's loop, which starts after on_ready.
    worker = std::thread([&] {
      EXPECT_TRUE(a.build_webview_window(described("game")).ok());
      EXPECT_TRUE(a.find_webview_window("game").has_value());
      // A creation the host refuses returns the host's error wrapped as a runtime error and frees
      // the label, so the second `other` succeeds.
      host.fail_create = true;
      auto r = a.build_webview_window(described("other"));
      EXPECT_EQ(r.message(), "runtime error: failed to create window");
      // The failed label is free again.
      host.fail_create = false;
      EXPECT_TRUE(a.build_webview_window(described("other")).ok());
      a.request_exit(0);
    });
  });
  worker.join();
  EXPECT_EQ(host.created, (std::vector<std::string>{"game", "other"}));
}

TEST(ApplicationTest, EveryWindowGetsThePageScriptsBeforeItsOwn) {
  // A window a command creates later on a worker carries the page scripts
  // just like the configured one.
  FakeHost host;
  std::vector<std::vector<std::string>> seen;
  host.on_create = [&](const WindowDescription& d) {
    std::vector<std::string> sources;
    for (const auto& script : d.init_scripts) sources.push_back(script.source);
    seen.push_back(sources);
  };
  Application app(host);
  // The page scripts are built per label and placed before the description's own scripts. The same
  // happens for a window created later on a worker, which gets only the bridge script.
  app.set_page_scripts([](std::string_view label) {
    return std::vector<PageScript>{PageScript{"bridge:" + std::string(label), true}};
  });
  std::thread worker;
  app.run([&](Application& a) {
    auto main = described("main");
    main.init_scripts.push_back(PageScript{"own", false});
    ASSERT_TRUE(a.build_webview_window(std::move(main)).ok());
    worker = std::thread([&] {
      EXPECT_TRUE(a.build_webview_window(described("game")).ok());
      a.request_exit(0);
    });
  });
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"bridge:main", "own"}, {"bridge:game"}}));
}

TEST(ApplicationTest, LabelIsTakenFromTheMomentCreationBegins) {
  FakeHost host;
  Application app(host);
  std::atomic<bool> second_checked{false};
  // `on_create` runs on the main thread while the first creation is under way. The second thread's
  // lookup finds no window yet, but the label is already taken. That call must be refused without
  // waiting on the main thread, because the main thread is blocked in `second.join()`.
  host.on_create = [&](const WindowDescription&) {
    // While the first creation is under way, a second one must be refused.
    std::thread second([&] {
      EXPECT_FALSE(app.find_webview_window("game").has_value());
      auto r = app.build_webview_window(described("game"));
      EXPECT_EQ(r.message(), "a window with label `game` already exists");
      second_checked = true;
    });
    second.join();
  };
  app.run([&](Application& a) {
    EXPECT_TRUE(a.build_webview_window(described("game")).ok());
    // With the hook cleared, a creation under a label that now exists is refused directly, so the
    // host saw exactly one creation.
    host.on_create = nullptr;
    EXPECT_EQ(a.build_webview_window(described("game")).message(), "a window with label `game` already exists");
    a.request_exit(0);
  });
  EXPECT_TRUE(second_checked);
  EXPECT_EQ(host.created.size(), 1u);
}

// A window names its owner by label: the owner must exist first, and a
// window refused for it leaves its label free.
TEST(ApplicationTest, AWindowsParentMustExistBeforeIt) {
  FakeHost host;
  Application app(host);
  app.run([&](Application& a) {
    WindowDescription tool = described("tool");
    // The parent is looked up by label at creation. A refused window leaves no entry, and the same
    // description succeeds once `main` exists.
    tool.parent = "main";
    EXPECT_EQ(a.build_webview_window(tool).message(), "runtime error: parent window `main` not found");
    EXPECT_FALSE(a.find_webview_window("tool"));
    ASSERT_TRUE(a.build_webview_window(described("main")).ok());
    EXPECT_TRUE(a.build_webview_window(tool).ok());
    a.request_exit(0);
  });
  EXPECT_EQ(host.created, (std::vector<std::string>{"main", "tool"}));
}

TEST(ApplicationTest, RequestDroppedWhenTheLoopEndsGetsTheReceiveError) {
  FakeHost host;
  Application app(host);
  std::string message;
  // The worker's request is made before the loop starts. The busy wait holds until the fake host
  // has a wake pending, that is, until the request is queued.
  std::thread worker([&] { message = app.build_webview_window(described("game")).message(); });
  while (host.wakes_pending() == 0) std::this_thread::yield();
  // The loop ends with 3 without handling the queued request. The worker then gets the receive
  // error, not the send error, and the label is released.
  app.run([](Application& a) { a.request_exit(3); });
  worker.join();
  EXPECT_EQ(message, "runtime error: failed to receive message from webview");
  // The label was given back.
  EXPECT_FALSE(app.find_webview_window("game").has_value());
}

TEST(ApplicationTest, LastWindowGoneEndsTheLoopWithZeroAndRunsExitHooks) {
  FakeHost host;
  Application app(host);
  std::vector<std::string> events;
  int hook_code = -1;
  app.set_window_event_listener(
      [&](const WindowEvent& e) { events.push_back(e.label + ":" + std::to_string(static_cast<int>(e.kind))); });
  app.add_exit_hook([&](int code) { hook_code = code; });
  int code = app.run([&](Application& a) {
    ASSERT_TRUE(a.build_webview_window(described("main")).ok());
    ASSERT_TRUE(a.build_webview_window(described("game")).ok());
    // Destroying `game` leaves only `main`. Destroying the last window ends the loop with 0
    // without any exit request, and the exit hook receives that 0.
    host.callbacks_->window_destroyed("game");
    EXPECT_EQ(a.windows().size(), 1u);
    EXPECT_EQ(a.windows()[0].window_label, "main");
    host.callbacks_->window_destroyed("main");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(hook_code, 0);
  auto tag = [](const char* label, WindowEventKind k) {
    return std::string(label) + ":" + std::to_string(static_cast<int>(k));
  };
  // Each window reports its window and then its web view on creation, and one event on
  // destruction, in the order these happened.
  std::vector<std::string> expected = {
      tag("main", WindowEventKind::WindowCreated), tag("main", WindowEventKind::WebviewCreated),
      tag("game", WindowEventKind::WindowCreated), tag("game", WindowEventKind::WebviewCreated),
      tag("game", WindowEventKind::Destroyed),     tag("main", WindowEventKind::Destroyed)};
  EXPECT_EQ(events, expected);
}

TEST(ApplicationTest, CloseCheckCancelsButTheEventIsSentEither) {
  FakeHost host;
  Application app(host);
  int close_events = 0;
  app.set_window_event_listener([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested) ++close_events;
  });
  // The check returns true for `main`, and `close_requested("main")` then answers false. `game`
  // closes. The event goes out for both requests, so there are two events. No `run` is needed,
  // because the host's callbacks are set when the Application is built.
  app.set_close_check([](std::string_view label) { return label == "main"; });
  EXPECT_FALSE(host.callbacks_ == nullptr);
  EXPECT_FALSE(app.close_requested("main"));
  EXPECT_TRUE(app.close_requested("game"));
  EXPECT_EQ(close_events, 2);
}

TEST(ApplicationTest, ProtocolRequestsWithoutABridgeGetAnError) {
  FakeHost host;
  Application app(host);
  int status = 0;
  // With no bridge attached, the responder is called before `protocol_request` returns, with
  // status 500.
  app.protocol_request("main", ProtocolRequest{}, [&](ProtocolResponse r) { status = r.status; });
  EXPECT_EQ(status, 500);
}

TEST(ApplicationTest, ScriptsForAWebViewNeverReachItsSuccessor) {
  FakeHost host;
  Application app(host);
  app.run([&](Application& a) {
    ASSERT_TRUE(a.build_webview_window(described("main")).ok());  // keeps the loop alive
    ASSERT_TRUE(a.build_webview_window(described("game")).ok());
    // `instance` tells apart successive windows that share one label. A script call names the
    // instance it was meant for.
    uint64_t first = a.find_webview_window("game")->instance;
    // The script is queued for the first `game`. That window is destroyed before the queue runs,
    // so the script never reaches the second `game`.
    std::thread worker([&] { EXPECT_TRUE(a.evaluate_script_in("game", first, "queued()").ok()); });
    worker.join();
    // The first game window goes before the queued script runs; a new one takes the label.
    host.callbacks_->window_destroyed("game");
    ASSERT_TRUE(a.build_webview_window(described("game")).ok());
    uint64_t second = a.find_webview_window("game")->instance;
    EXPECT_NE(first, second);
    // On the main thread, a stale instance fails with the send error, while the current instance
    // runs at once.
    EXPECT_EQ(a.evaluate_script_in("game", first, "late()").message(),
              "runtime error: failed to send message to the webview");
    EXPECT_TRUE(a.evaluate_script_in("game", second, "now()").ok());
    std::thread later([&] {
      EXPECT_TRUE(a.evaluate_script_in("game", second, "queued_for_second()").ok());
      a.request_exit(0);
    });
    later.join();
  });
  // The expected entries use the numeric value of the evaluate kind. Only `now()` and
  // `queued_for_second()` may appear; `queued()` and `late()` must not.
  const std::string eval = std::to_string(static_cast<int>(WindowOpKind::EvaluateScript));
  std::vector<std::string> expected = {"game:" + eval + ":now()", "game:" + eval + ":queued_for_second()"};
  EXPECT_EQ(host.ops, expected);
}

TEST(LabelTest, Characters) {
  struct Case {
    const char* label;
    bool valid;
  } cases[] = {
      {"main", true},
      {"game", true},
      {"a-b/c:d_e", true},
      {"", true},
      {"Game2", true},
      {"ma in", false},
      {"game.", false},
      {"x#", false},
      {"\xc3\xa9t\xc3\xa9", true},  // été
      {"\xe2\x82\xac", false},      // the euro sign is no letter
      {"\xc3", false},              // cut sequence
      {"\xc0\xaf", false},          // overlong slash
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_label(c.label), c.valid) << c.label;
}

TEST(ApplicationTest, BadLabelIsRefusedBeforeTheHost) {
  FakeHost host;
  Application app(host);
  // The label check comes before the host, so a refused label never shows up in `created`.
  EXPECT_EQ(app.build_webview_window(described("bad label")).message(),
            "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_TRUE(host.created.empty());
}

}  // namespace
}  // namespace skelvane::shell
