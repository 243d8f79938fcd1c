#include "config/app_context.h"

#include <gtest/gtest.h>

#include <csignal>

#include "config/fatal.h"
#include "skelvane/settings.h"

namespace skelvane::config {
namespace {

class FakeIconLoader : public IconLoader {
 public:
  FakeIconLoader(IconSize size, bool fails) : size_(size), fails_(fails) {}
  IconSize system_icon_size() override { return size_; }
  Result<WindowIconImage> load(int width, int height) override {
    requested.emplace_back(width, height);
    if (fails_) return Error{"no icon"};
    WindowIconImage image{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
    image.rgba.assign(static_cast<size_t>(width) * height * 4, 7);
    return image;
  }
  std::vector<std::pair<int, int>> requested;

 private:
  IconSize size_;
  bool fails_;
};

TEST(AppContext, ConfigurationValues) {
  AppContext context = build_app_context(EmbeddedAssetTable{});
  const BuiltInConfig& c = context.builtInConfig;
  EXPECT_EQ(c.appName, "Skelvane");
  EXPECT_EQ(c.appVersion, "0.8.3");
  EXPECT_EQ(c.appId, "com.skelvane.desktop");
  EXPECT_EQ(c.pageUrl.href(), std::string("https://") + settings::game_host + "/launcher");
  EXPECT_EQ(c.devPageUrl.href(), "http://localhost:3000/launcher");
  EXPECT_EQ(c.capabilityRefs, std::vector<std::string>{"default"});
  EXPECT_FALSE(c.webViewInstall.names_fixed_runtime());
  EXPECT_FALSE(c.localDataFolder);
  EXPECT_FALSE(context.globalPageScripts);
  EXPECT_FALSE(context.appIcon);

  ASSERT_EQ(c.windowList.size(), 1u);
  const WindowDefinition& main = c.windowList[0];
  EXPECT_EQ(main, main_window_definition("Skelvane"));
  EXPECT_TRUE(main.create);
  // main opens the production launcher page, not the development page or a file.
  auto page = resolve_page_url(main.url, c.pageUrl);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(*page, c.pageUrl);

  EXPECT_EQ(c.pluginSections.size(), 2u);
  EXPECT_EQ(plugin_section(c.pluginSections, "deep-link"), build_link_section());
  EXPECT_EQ(plugin_section(c.pluginSections, "updater"), build_updater_section());
  EXPECT_TRUE(initialize_updater_section(plugin_section(c.pluginSections, "updater")).ok());
  EXPECT_TRUE(initialize_link_section(plugin_section(c.pluginSections, "deep-link")).ok());

  EXPECT_EQ(context.permissionCatalog.size(), 15u);
  EXPECT_EQ(context.accessTable.allowedCommands.size(), 113u);
}

TEST(AppContext, PackageIdentityVersionComparesAsASemanticVersion) {
  AppContext context = build_app_context(EmbeddedAssetTable{});
  const PackageIdentity& id = context.packageIdentity;
  EXPECT_EQ(id.name, "Skelvane");
  EXPECT_EQ(id.authors, "Skelvane");
  EXPECT_EQ(id.description, "Skelvane native desktop client");
  EXPECT_EQ(id.codeName, "skelvane");
  EXPECT_EQ(id.version.to_string(), "0.8.3");
  EXPECT_TRUE(id.version.pre.empty() && id.version.build.empty());
  struct Case {
    const char* other;
    int sign;
  };
  for (const Case& c : {Case{"0.8.10", -1}, Case{"0.9.0", -1}, Case{"0.8.3", 0}, Case{"0.8.3-rc.1", 1}, Case{"0.8.2", 1}}) {
    auto other = semver::parse(c.other);
    ASSERT_TRUE(other.ok()) << c.other;
    int cmp = semver::compare_precedence(id.version, *other);
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign) << c.other;
  }
}

TEST(AppContext, DefaultWindowIconAtTheSystemSize) {
  struct Case {
    IconSize system;
    bool fails;
    std::pair<int, int> requested;
  };
  const Case cases[] = {
      {{48, 48}, false, {48, 48}},
      {{0, 0}, false, {32, 32}},
      {{-4, 64}, false, {32, 64}},
      {{40, 0}, false, {40, 32}},
      {{16, 16}, true, {16, 16}},
  };
  for (const Case& c : cases) {
    FakeIconLoader loader(c.system, c.fails);
    AppContext context = build_app_context(EmbeddedAssetTable{}, loader);
    ASSERT_EQ(loader.requested.size(), 1u);
    EXPECT_EQ(loader.requested[0], c.requested);
    if (c.fails) {
      EXPECT_FALSE(context.defaultWindowIcon);  // the build goes on without one
    } else {
      ASSERT_TRUE(context.defaultWindowIcon);
      EXPECT_EQ(context.defaultWindowIcon->width, static_cast<uint32_t>(c.requested.first));
      EXPECT_EQ(context.defaultWindowIcon->height, static_cast<uint32_t>(c.requested.second));
      EXPECT_EQ(context.defaultWindowIcon->rgba.size(), static_cast<size_t>(c.requested.first) * c.requested.second * 4);
    }
  }
  EXPECT_FALSE(build_app_context(EmbeddedAssetTable{}).defaultWindowIcon);
}

TEST(AppContext, EmptyAssetProviderAnswersNothing) {
  AppContext context = build_app_context(EmbeddedAssetTable{});
  context.assetProvider.setup();
  for (const char* path : {"index.html", "/index.html", "", "launcher"}) {
    EXPECT_FALSE(context.assetProvider.find_embedded_asset(path)) << path;
    EXPECT_TRUE(context.assetProvider.find_page_script_hashes(path).empty()) << path;
  }
  EXPECT_TRUE(context.assetProvider.list_embedded_assets().empty());
}

TEST(AppContext, TwoBuildsGiveEqualRecords) {
  AppContext a = build_app_context(EmbeddedAssetTable{});
  AppContext b = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(a.builtInConfig.windowList, b.builtInConfig.windowList);
  EXPECT_EQ(a.builtInConfig.pageUrl, b.builtInConfig.pageUrl);
  EXPECT_EQ(a.builtInConfig.pluginSections, b.builtInConfig.pluginSections);
  EXPECT_EQ(a.packageIdentity.version, b.packageIdentity.version);
  ASSERT_EQ(a.permissionCatalog.size(), b.permissionCatalog.size());
  for (auto ia = a.permissionCatalog.begin(), ib = b.permissionCatalog.begin(); ia != a.permissionCatalog.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_EQ(ia->second.entries, ib->second.entries);
    EXPECT_EQ(ia->second.defaultBundle, ib->second.defaultBundle);
  }
  ASSERT_EQ(a.accessTable.allowedCommands.size(), b.accessTable.allowedCommands.size());
  for (auto ia = a.accessTable.allowedCommands.begin(), ib = b.accessTable.allowedCommands.begin();
       ia != a.accessTable.allowedCommands.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_EQ(ia->second.size(), ib->second.size());
  }
  EXPECT_EQ(a.accessTable.commandScopes, b.accessTable.commandScopes);
}

// The process ends by fatal_stop: SIGABRT on Linux, the fail-fast status on Windows.
#ifdef _WIN32
const auto fatal_end = ::testing::ExitedWithCode(static_cast<int>(0xC0000409u));
#else
const auto fatal_end = ::testing::KilledBySignal(SIGABRT);
#endif

TEST(AppContextDeathTest, FatalStopWritesItsMessageAndEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report names the thread and the position of the stop, then the message.
  EXPECT_EXIT(
      {
        set_thread_name("worker");
        fatal_stop("something broke");
      },
      fatal_end, "^thread 'worker' .* stopped at .*config/tests/app_context_test.cpp:.*\nsomething broke\n$");
}

TEST(AppContextDeathTest, BuiltInTextsThatDoNotParseStopTheBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NoIconLoader no_icon;
  const char* const prefix = "a parse result expected to be a success was an error: ";
  {
    BuiltInTexts texts = builtin_texts();
    texts.pageUrl = "launcher";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), fatal_end,
                std::string(prefix) + "URL `launcher`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    texts.devPageUrl = "http://[::1";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), fatal_end,
                std::string(prefix) + "URL `http://\\[::1`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    texts.version = "0.8";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), fatal_end,
                std::string(prefix) + "version `0.8`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    texts.grants.windowPatterns[0] = "ga***me";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), fatal_end,
                std::string(prefix) + "access table: label pattern `ga\\*\\*\\*me`");
  }
}

}  // namespace
}  // namespace skelvane::config
