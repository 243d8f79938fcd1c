/*
 * Checks the URL rules case by case, the byte-exact mode parsing, and the exact sequence of shell
 * steps the command issues. The fixture's fake host records "create" and the name of each window
 * operation in one log. It can refuse creation or fail one named operation with "boom".
 * open_existing builds the "game" window first so the command takes its reuse path. The last test
 * drives the command router inside app.run and collects each answer through a promise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "shell/core/tests/fake_host.h"
#include "skelvane/settings.h"
#include "src/lib/command_router.h"
#include "src/lib/game_window.h"

namespace skelvane::client {
namespace {

using shell::WindowOp;
using shell::WindowOpKind;

// One URL and its expected outcome; href is compared only when it is non-empty.
struct AdmitCase {
  std::string url;
  std::string error;      // "" when admitted
  std::string href = "";  // expected serialisation when admitted and given
};

std::string https_on(const char* host, const char* rest) { return std::string("https://") + host + rest; }

TEST(GameUrlRules, AdmitsAndRefusesInOrder) {
  const std::vector<AdmitCase> cases = {
      {https_on(settings::game_host, ""), "", https_on(settings::game_host, "/")},
      {https_on(settings::game_host, "/hub?room=1#top"), "", https_on(settings::game_host, "/hub?room=1#top")},
      {https_on(settings::www_host, "/play"), ""},
      {https_on(settings::web_host, "/shop"), ""},
      {https_on(settings::game_host, ":8443/play"), ""},
      {https_on(settings::game_host, "/hub/../shop"), "", https_on(settings::game_host, "/shop")},
      {std::string("HTTPS://") + settings::game_host + "/PLAY", std::string(kRouteNotAllowed)},
      {std::string("HTTPS://PLAY.SKELVANE.GG/play"), "", "https://play.skelvane.gg/play"},
      {https_on(settings::game_host, "/hub/"), std::string(kRouteNotAllowed)},
      {https_on(settings::game_host, "/Hub"), std::string(kRouteNotAllowed)},
      {https_on(settings::game_host, "/login"), std::string(kRouteNotAllowed)},
      {std::string("http://") + settings::game_host + "/play", std::string(kHostNotAllowed)},
      {std::string("https://x") + settings::game_host + "/play", std::string(kHostNotAllowed)},
      {https_on(settings::game_host, ".evil.example/play"), std::string(kHostNotAllowed)},
      {"about:blank", std::string(kHostNotAllowed)},
      {"http://localhost:3000/play", ""},
      {"https://game.localhost:3000/", ""},
      {"http://127.1:3000/play", "", "http://127.0.0.1:3000/play"},
      {"http://localhost/play", std::string(kLocalPortNotAllowed)},
      {"http://localhost:80/play", std::string(kLocalPortNotAllowed)},
      {"https://localhost:443/play", std::string(kLocalPortNotAllowed)},
      {"http://localhost:3001/nowhere", std::string(kLocalPortNotAllowed)},
      {"http://[::1]:3000/play", std::string(kHostNotAllowed)},
      {"http://localhost.:3000/play", std::string(kHostNotAllowed)},
      {"ftp://localhost:3000/play", std::string(kHostNotAllowed)},
      {"http://user:pw@localhost:3000/deck", ""},
      {"not a url", std::string(kInvalidGameUrl)},
      {"", std::string(kInvalidGameUrl)},
      {"https://exa mple.com/", std::string(kInvalidGameUrl)},
  };
  // ASSERT stops at the first case whose admission differs from the expectation, so later cases go
  // unchecked until it passes.
  for (const auto& c : cases) {
    auto r = admit_game_url(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.message();
      if (!c.href.empty()) {
        EXPECT_EQ(r->href(), c.href) << c.url;
      }
    } else {
      ASSERT_FALSE(r.ok()) << c.url << " was admitted";
      EXPECT_EQ(r.message(), c.error) << c.url;
    }
  }
}

TEST(GameUrlRules, ModeIsByteExact) {
  EXPECT_EQ(parse_window_mode(std::nullopt), WindowMode::Windowed);
  EXPECT_EQ(parse_window_mode(std::string("windowed")), WindowMode::Windowed);
  EXPECT_EQ(parse_window_mode(std::string("maximized")), WindowMode::Maximized);
  EXPECT_EQ(parse_window_mode(std::string("borderless")), WindowMode::Borderless);
  for (const char* other : {"", "fullscreen", "Borderless", "MAXIMIZED", "maximised"})
    EXPECT_EQ(parse_window_mode(std::string(other)), WindowMode::Windowed) << other;
}

// A step's name in the log of what the command asks of the shell.
std::string op_name(const WindowOp& op) {
  // Turns each operation into the text the expected logs use; navigation carries its URL, and the
  // icon carries only its width, so a 256 by 256 icon logs "icon 256".
  switch (op.kind) {
    case WindowOpKind::Show: return "show";
    case WindowOpKind::Unminimize: return "unminimize";
    case WindowOpKind::Focus: return "focus";
    case WindowOpKind::Navigate: return "navigate " + op.text;
    case WindowOpKind::SetFullscreen: return op.flag ? "fullscreen on" : "fullscreen off";
    case WindowOpKind::Maximize: return "maximize";
    case WindowOpKind::Unmaximize: return "unmaximize";
    case WindowOpKind::SetSize:
      return "size " + std::to_string(static_cast<int>(op.size.width)) + "x" +
             std::to_string(static_cast<int>(op.size.height));
    case WindowOpKind::Center: return "center";
    case WindowOpKind::SetIcon: return "icon " + std::to_string(op.icon.width);
    default: return "other";
  }
}

class GameWindowCommand : public ::testing::Test {
 protected:
  // The operation is logged before it is compared with fail_op, so the failing step still appears
  // in the log, as the error test expects.
  GameWindowCommand() {
    host.on_create = [this](const shell::WindowDescription& d) {
      // A refused creation records nothing, so the created list and the log stay empty for it.
      if (host.fail_create) return;
      created.push_back(d);
      log.push_back("create");
    };
    host.on_apply = [this](std::string_view, const WindowOp& op) -> Result<void> {
      log.push_back(op_name(op));
      if (log.back() == fail_op) return make_error("boom");
      return {};
    };
  }

  shell::fakes::FakeHost host;
  shell::Application app{host};
  std::vector<std::string> log;  // "create" and each step's name
  std::vector<shell::WindowDescription> created;
  std::string fail_op;  // a step that fails with "boom"
  // Yields a zeroed buffer of four bytes per pixel at the requested size, e.g. 256 by 256 gives
  // 262144 bytes.
  IconSource icon = [](int w, int h) -> Result<shell::IconPixels> {
    return shell::IconPixels{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                             std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  };
  const std::string url = "http://localhost:3000/play";

  // Builds the window through the application, not the command, so no icon or show step happens,
  // and clears the log so the tests see only the reuse steps.
  void open_existing() {
    shell::WindowDescription d;
    d.label = "game";
    ASSERT_TRUE(app.build_webview_window(d).ok());
    log.clear();
  }
};

// Creation issues exactly four steps in this order, and the description sets no user agent.
TEST_F(GameWindowCommand, CreatesHiddenFramelessWindowThenShowsAndFocuses) {
  ASSERT_TRUE(open_skelvane_window(app, icon, url, std::nullopt).ok());
  EXPECT_EQ(log, (std::vector<std::string>{"create", "icon 256", "show", "focus"}));
  ASSERT_EQ(created.size(), 1u);
  const auto& d = created[0];
  EXPECT_EQ(d.label, "game");
  EXPECT_EQ(d.url, url);
  // The product name, which the configuration also gives `main`.
  const config::BuiltInConfig built_in = config::build_app_context(config::EmbeddedAssetTable{}).built_in_config;
  EXPECT_EQ(d.title, built_in.app_name);
  EXPECT_EQ(d.title, built_in.window_list.at(0).title);
  EXPECT_FALSE(d.visible);
  EXPECT_FALSE(d.decorations);
  EXPECT_FALSE(d.user_agent.has_value());
  ASSERT_TRUE(d.inner_size && d.min_inner_size);
  EXPECT_EQ(d.inner_size->width, 1600);
  EXPECT_EQ(d.inner_size->height, 900);
  EXPECT_EQ(d.min_inner_size->width, 760);
  EXPECT_EQ(d.min_inner_size->height, 500);
  EXPECT_TRUE(d.center);
  EXPECT_FALSE(d.maximized || d.fullscreen);
}

// Maximized creation sets maximized and clears center.
TEST_F(GameWindowCommand, CreationModes) {
  ASSERT_TRUE(open_skelvane_window(app, icon, url, std::string("maximized")).ok());
  EXPECT_TRUE(created.back().maximized);
  EXPECT_FALSE(created.back().center);
}

TEST_F(GameWindowCommand, BorderlessCreationIsFullscreenNotCentred) {
  ASSERT_TRUE(open_skelvane_window(app, icon, url, std::string("borderless")).ok());
  EXPECT_TRUE(created.back().fullscreen);
  EXPECT_FALSE(created.back().center);
}

// Every mode shows, unminimizes and navigates before switching full screen off or on; only
// windowed mode unmaximizes, sizes to 1600x900 and centres.
TEST_F(GameWindowCommand, ReuseStepsPerMode) {
  open_existing();
  const std::string nav = "navigate " + url;
  struct Case {
    std::optional<std::string> mode;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"show", "unminimize", nav, "fullscreen off", "unmaximize", "size 1600x900", "center", "focus"}},
      {std::string("maximized"), {"show", "unminimize", nav, "fullscreen off", "maximize", "focus"}},
      {std::string("borderless"), {"show", "unminimize", nav, "fullscreen on", "focus"}},
  };
  for (const auto& c : cases) {
    log.clear();
    ASSERT_TRUE(open_skelvane_window(app, icon, url, c.mode).ok());
    EXPECT_EQ(log, c.steps) << c.mode.value_or("(none)");
  }
}

// The first two calls succeed even though unmaximize or center fails, because the command discards
// those results. A failed navigation returns its error, and no fullscreen, size or focus step
// follows it.
TEST_F(GameWindowCommand, ReturnedErrorsStopIgnoredOnesDoNot) {
  open_existing();
  fail_op = "unmaximize";
  EXPECT_TRUE(open_skelvane_window(app, icon, url, std::nullopt).ok());
  fail_op = "center";
  EXPECT_TRUE(open_skelvane_window(app, icon, url, std::nullopt).ok());
  fail_op = "navigate " + url;
  log.clear();
  auto r = open_skelvane_window(app, icon, url, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "boom");
  EXPECT_EQ(log, (std::vector<std::string>{"show", "unminimize", "navigate " + url}));
}

// The creation error text comes from the application, not the command. An icon source that returns
// an error only drops the icon step.
TEST_F(GameWindowCommand, CreationErrorAndMissingIcon) {
  host.fail_create = true;
  auto r = open_skelvane_window(app, icon, url, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "runtime error: failed to create window");
  host.fail_create = false;
  IconSource no_icon = [](int, int) -> Result<shell::IconPixels> { return make_error("no icon"); };
  log.clear();
  ASSERT_TRUE(open_skelvane_window(app, no_icon, url, std::nullopt).ok());
  EXPECT_EQ(log, (std::vector<std::string>{"create", "show", "focus"}));
}

// A refused route yields the route error and an empty log, so no shell call was made.
TEST_F(GameWindowCommand, RefusedUrlTouchesNoWindow) {
  auto r = open_skelvane_window(app, icon, "http://localhost:3000/admin", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kRouteNotAllowed);
  EXPECT_TRUE(log.empty());
}

// The router as the hosts use it: the command's name only, its arguments in
// order (url before mode), and one answer from the task.
TEST_F(GameWindowCommand, RouterReadsUrlThenModeAndAnswersOnce) {
  // Only the exact command name is taken, so a plural or trailing-space name makes the router
  // return false. When both arguments are of the wrong type, only the url is reported, because it
  // is read first. A null mode counts as absent, and that call succeeds with the answer "null".
  bridge::CommandRouter router = make_command_router(app, icon);
  struct Case {
    std::string cmd;
    bridge::CallBody body;
    std::string answer;  // "" when the router does not take the call
  };
  const std::vector<Case> cases = {
      {"open_skelvane_windows", bridge::Json{{"url", url}}, ""},
      {"open_skelvane_window ", bridge::Json{{"url", url}}, ""},
      {"open_skelvane_window", bridge::Bytes{1, 2},
       "\"invalid args `url` for command `open_skelvane_window`: command open_skelvane_window expected a value for "
       "key url but the IPC call used a bytes payload\""},
      {"open_skelvane_window", bridge::Json{{"url", 5}, {"mode", 5}},
       "\"invalid args `url` for command `open_skelvane_window`: invalid type: integer `5`, expected a string\""},
      {"open_skelvane_window", bridge::Json{{"url", url}, {"mode", 5}},
       "\"invalid args `mode` for command `open_skelvane_window`: invalid type: integer `5`, expected a string\""},
      {"open_skelvane_window", bridge::Json{{"url", "http://localhost:3000/admin"}},
       "\"game window route is not allowed\""},
      {"open_skelvane_window", bridge::Json{{"url", url}, {"mode", nullptr}}, "null"},
  };
  // The task runs on the runtime's thread and waits there for the window
  // steps, which the main loop carries out.
  std::vector<std::pair<std::string, std::future<std::string>>> answers;
  // The answers are awaited on this separate thread so the run callback can return and the main
  // loop stays free to carry out the window steps the tasks wait on.
  std::thread checker;
  app.run([&](shell::Application& a) {
    for (const auto& c : cases) {
      auto answer = std::make_shared<std::promise<std::string>>();
      auto answered = answer->get_future();
      bridge::PageCall call;
      call.cmd = c.cmd;
      call.body = c.body;
      // A success delivers its JSON text unchanged, and a failure's value is dumped as JSON, so an
      // error string arrives in quotes.
      call.responder = std::make_shared<bridge::Responder>([answer](bridge::PageCallReply reply) {
        if (auto* ok = std::get_if<bridge::ReplyJson>(&reply)) answer->set_value(ok->text);
        if (auto* failed = std::get_if<bridge::ReplyFailure>(&reply)) answer->set_value(failed->value.dump());
      });
      const bool taken = router(call);
      EXPECT_EQ(taken, !c.answer.empty()) << c.cmd;
      if (taken) answers.emplace_back(c.answer, std::move(answered));
    }
    checker = std::thread([&] {
      for (auto& [expected, answered] : answers) {
        // A call that never answers is reported once after ten seconds, and the check moves on
        // instead of blocking the other answers.
        if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
          ADD_FAILURE() << "no answer, expected " << expected;
          continue;
        }
        EXPECT_EQ(answered.get(), expected);
      }
      // Ends app.run so the join below can return.
      a.request_exit(0);
    });
  });
  checker.join();
  // Only the call whose null mode counts as absent gets past argument reading and admission, so
  // exactly one window is created.
  EXPECT_EQ(created.size(), 1u);
}

}  // namespace
}  // namespace skelvane::client
