#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/window.h"
#include "platform/url/url.h"
#include "shell/core/app.h"
#include "shell/core/definition.h"
#include "shell/core/label.h"
#include "shell/gtk/gtk_host.h"

namespace skelvane::shell::gtk {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalDataFolderTest, XdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(local_data_folder("com.skelvane.desktop"), "/tmp/xdg-data/com.skelvane.desktop");
  }
  {
    // A relative XDG_DATA_HOME is to be ignored.
    ScopedEnv xdg("XDG_DATA_HOME", "relative");
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(local_data_folder("com.skelvane.desktop"), "/home/player/.local/share/com.skelvane.desktop");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(local_data_folder("com.skelvane.desktop"), std::nullopt);
  }
}

TEST(WebRuntimeTest, MissingHelperProcessesMeanNoRuntime) {
  EXPECT_TRUE(web_runtime_installed());
  auto empty = std::filesystem::temp_directory_path() / "skelvane-no-webkit";
  std::filesystem::create_directories(empty);
  ScopedEnv exec("WEBKIT_EXEC_PATH", empty.c_str());
  EXPECT_FALSE(web_runtime_installed());
}

// The data folder is fixed and made before anything else is looked at, so a
// window refused for its label still leaves it made; one that cannot be made
// is the input/output error of the build.
TEST(DataFolderTest, MadeFirstWithItsParentsOrTheBuildFails) {
  char tmpl[] = "/tmp/skelvane-data-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  // A window labelled so, built by an application on a host whose data folder is that.
  auto build = [](const std::string& folder, std::string label) {
    GtkHost host(GtkHostOptions{"com.skelvane.desktop", folder});
    Application app(host);
    WindowDescription d;
    d.label = std::move(label);
    return app.build_webview_window(std::move(d));
  };
  const std::string folder = (dir / "share" / "com.skelvane.desktop").string();
  auto refused = build(folder, "main window");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kInvalidLabelError);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // The description's own folder comes before the host's.
  GtkHost host(GtkHostOptions{"com.skelvane.desktop", folder});
  WindowDescription own;
  own.data_directory = (dir / "own").string();
  ASSERT_TRUE(host.prepare_page(own).ok());
  EXPECT_EQ(own.data_directory, (dir / "own").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "own"));

  // A parent that is a file: the folder cannot be made.
  std::ofstream(dir / "file") << "x";
  const std::string below = (dir / "file" / "com.skelvane.desktop").string();
  auto failed = build(below, "main");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "io error: Not a directory (" + below + ")");
  std::filesystem::remove_all(dir);
}

TEST(DescriptionTest, MainOpensTheBasePageItselfWithItsSizes) {
  auto base = url::parse("https://play.skelvane.gg/launcher");
  ASSERT_TRUE(base.ok());
  config::WindowDefinition main = config::main_window_definition("Skelvane");
  auto d = description_from_definition(main, *base);
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_EQ(d->label, "main");
  EXPECT_EQ(d->url, "https://play.skelvane.gg/launcher");
  ASSERT_TRUE(d->inner_size && d->min_inner_size);
  EXPECT_EQ(d->inner_size->width, 960);
  EXPECT_EQ(d->inner_size->height, 580);
  EXPECT_EQ(d->min_inner_size->width, 760);
  EXPECT_EQ(d->min_inner_size->height, 500);
  EXPECT_FALSE(d->max_inner_size.has_value());
  EXPECT_TRUE(d->center);
  EXPECT_FALSE(d->decorations);
  EXPECT_EQ(d->user_agent, "SkelvaneDesktop/1.0");
  ASSERT_TRUE(d->background_color);
  EXPECT_EQ(d->background_color->red, 5);
  EXPECT_EQ(d->background_color->green, 6);
  EXPECT_EQ(d->background_color->blue, 8);
  EXPECT_TRUE(d->drag_drop_enabled);

  main.url = config::PageUrl::app("hub/index.html");
  main.drag_drop_enabled = false;
  d = description_from_definition(main, *base);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->url, "https://play.skelvane.gg/hub/index.html");
  EXPECT_FALSE(d->drag_drop_enabled);
}

}  // namespace
}  // namespace skelvane::shell::gtk
