// The game-window command on the Windows host, with a stand-in web-view
// engine: run from a worker thread as the command runs, it creates `game`
// hidden and then shows it in the requested mode, and a later call brings the
// same window into another mode.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/app.h"
#include "shell/win32/host/event_loop.h"
#include "shell/win32/host/host.h"
#include "shell/win32/host/icon.h"
#include "shell/win32/host/webview_host.h"
#include "src/lib/game_window.h"

namespace skelvane::shell::win32 {
namespace {

constexpr char kUrl[] = "http://localhost:3000/play";

struct Navigations {
  std::mutex mutex;
  std::vector<std::string> urls;
};

struct FakeView final : WebView {
  explicit FakeView(Navigations& n) : navigations(n) {}
  Result<void> navigate(const std::string& url) override {
    std::lock_guard lock(navigations.mutex);
    navigations.urls.push_back(url);
    return {};
  }
  Result<void> evaluate_script(const std::string&) override { return {}; }
  Result<void> resize(RECT) override { return {}; }
  Navigations& navigations;
};

struct FakeEngine final : WebViewEngine {
  Result<std::unique_ptr<WebView>> create(HWND, const WebViewSettings&) override {
    return std::unique_ptr<WebView>(std::make_unique<FakeView>(navigations));
  }
  Navigations navigations;
};

// What the window shows once every request posted before it has run.
struct Seen {
  bool visible = false, maximized = false;
  RECT window{}, client{};
  LONG_PTR style = 0;
  bool exists = false;
};

struct GameWindowOnWindows : ::testing::Test {
  FakeEngine engine;
  std::unique_ptr<Win32Host> host;
  std::unique_ptr<Application> app;

  void SetUp() override {
    host = std::make_unique<Win32Host>(create_event_loop(EventLoopAttributes{}),
                                       HostSettings{L"com.skelvane.game-window-test", &engine});
    // The stand-in engine is the runtime here.
    host->webview_state().runtime_installed = true;
    app = std::make_unique<Application>(*host);
  }

  // The command's calls run on a worker while the loop runs.
  void run(const std::function<void()>& calls) {
    std::thread worker;
    app->run([&](Application& a) {
      worker = std::thread([&] {
        calls();
        a.request_exit(0);
      });
    });
    worker.join();
  }

  Result<void> open(std::optional<std::string> mode) {
    return client::open_skelvane_window(*app, load_executable_icon, kUrl, mode);
  }

  // Read on the main thread after the requests queued before it.
  Seen seen() {
    auto answer = std::make_shared<std::promise<Seen>>();
    auto future = answer->get_future();
    (void)app->run_on_main([this, answer] {
      Seen s;
      HWND w = host->native_window("game");
      s.exists = w != nullptr;
      if (w) {
        s.visible = IsWindowVisible(w);
        s.maximized = IsZoomed(w);
        GetWindowRect(w, &s.window);
        GetClientRect(w, &s.client);
        s.style = GetWindowLongPtrW(w, GWL_STYLE);
      }
      answer->set_value(s);
    });
    return future.get();
  }
};

RECT monitor_of_primary(bool work) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return work ? info.rcWork : info.rcMonitor;
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(GameWindowOnWindows, CreatedMaximizedIsShownMaximized) {
  Seen s;
  run([&] {
    ASSERT_TRUE(open(std::string("maximized")).ok());
    s = seen();
  });
  ASSERT_TRUE(s.exists);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.style & WS_CAPTION, 0) << "the game window has no frame";
  std::lock_guard lock(engine.navigations.mutex);
  EXPECT_EQ(engine.navigations.urls, std::vector<std::string>{kUrl});
}

TEST_F(GameWindowOnWindows, CreatedBorderlessFillsItsMonitor) {
  Seen s;
  run([&] {
    ASSERT_TRUE(open(std::string("borderless")).ok());
    s = seen();
  });
  ASSERT_TRUE(s.exists);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.maximized);
  EXPECT_TRUE(same(s.window, monitor_of_primary(false)));
}

TEST_F(GameWindowOnWindows, ALaterCallReusesTheWindowInAnotherMode) {
  std::vector<Seen> steps;
  run([&] {
    for (const char* mode : {"windowed", "maximized", "borderless", "maximized", "windowed"}) {
      ASSERT_TRUE(open(std::string(mode)).ok()) << mode;
      steps.push_back(seen());
    }
  });
  ASSERT_EQ(steps.size(), 5u);
  const RECT monitor = monitor_of_primary(false);
  EXPECT_FALSE(steps[0].maximized);
  EXPECT_TRUE(steps[1].maximized);
  // Borderless on a maximised window goes to full screen without restoring it first.
  EXPECT_TRUE(same(steps[2].window, monitor));
  EXPECT_TRUE(steps[3].maximized);
  // Windowed again: out of full screen and restored, at the first size. (The size is the
  // system's limit for a window larger than the screen, as under the test's small screen.)
  EXPECT_FALSE(steps[4].maximized);
  EXPECT_FALSE(same(steps[4].window, monitor));
  EXPECT_EQ(steps[4].client.right, steps[0].client.right);
  EXPECT_EQ(steps[4].client.bottom, steps[0].client.bottom);
  for (const Seen& s : steps) EXPECT_TRUE(s.visible);
  std::lock_guard lock(engine.navigations.mutex);
  EXPECT_EQ(engine.navigations.urls.size(), 5u) << "every call sends the window to the URL";
}

}  // namespace
}  // namespace skelvane::shell::win32
