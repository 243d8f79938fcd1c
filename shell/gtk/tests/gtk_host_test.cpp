#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/window.h"
#include "platform/url/url.h"
#include "shell/gtk/gtk_host.h"
#include "shell/core/definition.h"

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
  main.dragDropEnabled = false;
  d = description_from_definition(main, *base);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->url, "https://play.skelvane.gg/hub/index.html");
  EXPECT_FALSE(d->drag_drop_enabled);
}

}  // namespace
}  // namespace skelvane::shell::gtk
