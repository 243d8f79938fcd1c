/*
 * Checks what build_app_context assembles from an embedded asset table, an optional icon loader
 * and optional built-in texts. The tests cover the fixed configuration values, how the package
 * version compares, how the default window icon is sized, what an empty asset table answers, and
 * that two builds give equal records. They also check that fatal_stop or a built-in text that does
 * not parse ends the process with a report. Most tests build from an empty EmbeddedAssetTable with
 * no loader, so every asset lookup and optional icon comes back empty.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <csignal>

#include "config/fatal.h"
#include "skelvane/settings.h"

namespace skelvane::config {
namespace {

// Records every size it is asked for in `requested`, then either fails or returns an image whose
// bytes are all 7, so a test can tell which size the build asked for and whether the loaded image
// was kept.
class FakeIconLoader : public IconLoader {
 public:
  FakeIconLoader(IconSize size, bool fails) : size_(size), fails_(fails) {}
  IconSize system_icon_size() override { return size_; }
  Result<WindowIconImage> load(int width, int height) override {
    requested.emplace_back(width, height);
    if (fails_) return Error{"no icon"};
    WindowIconImage image{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
    // Four bytes per pixel: a 48 by 48 request gives 48 * 48 * 4 = 9216 bytes.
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
  const BuiltInConfig& c = context.built_in_config;
  EXPECT_EQ(c.app_name, "Skelvane");
  EXPECT_EQ(c.app_version, "0.8.3");
  EXPECT_EQ(c.app_id, "com.skelvane.desktop");
  // Built from settings::game_host, so the expected URL follows whatever host that setting names.
  EXPECT_EQ(c.page_url.href(), std::string("https://") + settings::game_host + "/launcher");
  EXPECT_EQ(c.dev_page_url.href(), "http://localhost:3000/launcher");
  EXPECT_EQ(c.capability_refs, std::vector<std::string>{"default"});
  EXPECT_FALSE(c.web_view_install.names_fixed_runtime());
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_EQ(c.icon_files, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  std::vector<std::string> platforms;
  // Collects the platform names in iteration order, so the comparison below also checks their
  // order.
  for (const auto& p : c.other_platforms) {
    platforms.push_back(p.platform);
    // Short texts, and lists and file maps that are empty.
    for (const auto& [name, text] : p.texts) EXPECT_FALSE(text.empty()) << p.platform << " " << name;
    for (const auto& [name, list] : p.lists) EXPECT_TRUE(list.empty()) << p.platform << " " << name;
    for (const auto& [name, files] : p.files) EXPECT_TRUE(files.empty()) << p.platform << " " << name;
  }
  EXPECT_EQ(platforms, (std::vector<std::string>{"linux", "macos", "ios", "android"}));
  // With only an empty asset table and no loader, these optional members stay empty.
  EXPECT_FALSE(c.local_data_folder);
  EXPECT_FALSE(context.global_page_scripts);
  EXPECT_FALSE(context.app_icon);

  ASSERT_EQ(c.window_list.size(), 1u);
  const WindowDefinition& main = c.window_list[0];
  // The single window must equal the definition main_window_definition builds from the app name.
  EXPECT_EQ(main, main_window_definition("Skelvane"));
  EXPECT_TRUE(main.create);
  // main opens the production launcher page, not the development page or a file.
  auto page = resolve_page_url(main.url, c.page_url);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(*page, c.page_url);

  // plugin_section finds a section by name; each stored section must match a freshly built one and
  // pass its own initializer.
  EXPECT_EQ(c.plugin_sections.size(), 2u);
  EXPECT_EQ(plugin_section(c.plugin_sections, "deep-link"), build_link_section());
  EXPECT_EQ(plugin_section(c.plugin_sections, "updater"), build_updater_section());
  EXPECT_TRUE(initialize_updater_section(plugin_section(c.plugin_sections, "updater")).ok());
  EXPECT_TRUE(initialize_link_section(plugin_section(c.plugin_sections, "deep-link")).ok());

  // The 15 manifests are the ones listed by the catalog tests in permissions_test.cpp.
  EXPECT_EQ(context.permission_catalog.size(), 15u);
  EXPECT_EQ(context.access_table.allowed_commands.size(), 113u);
}

// The version is compared by semantic-version precedence, not as text.
TEST(AppContext, PackageIdentityVersionComparesAsASemanticVersion) {
  AppContext context = build_app_context(EmbeddedAssetTable{});
  const PackageIdentity& id = context.package_identity;
  EXPECT_EQ(id.name, "Skelvane");
  EXPECT_EQ(id.authors, "Skelvane");
  EXPECT_EQ(id.description, "Skelvane native desktop client");
  EXPECT_EQ(id.code_name, "skelvane");
  EXPECT_EQ(id.version.to_string(), "0.8.3");
  EXPECT_TRUE(id.version.pre.empty() && id.version.build.empty());
  struct Case {
    const char* other;
    int sign;
  };
  for (const Case& c :
       {Case{"0.8.10", -1}, Case{"0.9.0", -1}, Case{"0.8.3", 0}, Case{"0.8.3-rc.1", 1}, Case{"0.8.2", 1}}) {
    auto other = semver::parse(c.other);
    ASSERT_TRUE(other.ok()) << c.other;
    int cmp = semver::compare_precedence(id.version, *other);
    // (cmp > 0) - (cmp < 0) turns any magnitude into -1, 0 or 1, so only the sign of the
    // comparison is checked.
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign) << c.other;
  }
}

TEST(AppContext, DefaultWindowIconAtTheSystemSize) {
  struct Case {
    IconSize system;
    bool fails;
    std::pair<int, int> requested;
  };
  // Each dimension that is zero or negative is replaced by 32 on its own: {-4, 64} asks for {32,
  // 64} and {40, 0} asks for {40, 32}.
  const Case cases[] = {
      {{48, 48}, false, {48, 48}}, {{0, 0}, false, {32, 32}},  {{-4, 64}, false, {32, 64}},
      {{40, 0}, false, {40, 32}},  {{16, 16}, true, {16, 16}},
  };
  for (const Case& c : cases) {
    FakeIconLoader loader(c.system, c.fails);
    AppContext context = build_app_context(EmbeddedAssetTable{}, loader);
    // The loader is asked exactly once, even in the case where it fails.
    ASSERT_EQ(loader.requested.size(), 1u);
    EXPECT_EQ(loader.requested[0], c.requested);
    if (c.fails) {
      EXPECT_FALSE(context.default_window_icon);  // the build goes on without one
    } else {
      ASSERT_TRUE(context.default_window_icon);
      EXPECT_EQ(context.default_window_icon->width, static_cast<uint32_t>(c.requested.first));
      EXPECT_EQ(context.default_window_icon->height, static_cast<uint32_t>(c.requested.second));
      EXPECT_EQ(context.default_window_icon->rgba.size(),
                static_cast<size_t>(c.requested.first) * c.requested.second * 4);
    }
  }
  // Without a loader, the build has no default window icon.
  EXPECT_FALSE(build_app_context(EmbeddedAssetTable{}).default_window_icon);
}

TEST(AppContext, EmptyAssetProviderAnswersNothing) {
  AppContext context = build_app_context(EmbeddedAssetTable{});
  // setup runs before any lookup; paths with and without a leading slash, and the empty path, must
  // all find nothing.
  context.asset_provider.setup();
  for (const char* path : {"index.html", "/index.html", "", "launcher"}) {
    EXPECT_FALSE(context.asset_provider.find_embedded_asset(path)) << path;
    EXPECT_TRUE(context.asset_provider.find_page_script_hashes(path).empty()) << path;
  }
  EXPECT_TRUE(context.asset_provider.list_embedded_assets().empty());
}

TEST(AppContext, TwoBuildsGiveEqualRecords) {
  AppContext a = build_app_context(EmbeddedAssetTable{});
  AppContext b = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(a.built_in_config.window_list, b.built_in_config.window_list);
  EXPECT_EQ(a.built_in_config.page_url, b.built_in_config.page_url);
  EXPECT_EQ(a.built_in_config.plugin_sections, b.built_in_config.plugin_sections);
  EXPECT_EQ(a.built_in_config.icon_files, b.built_in_config.icon_files);
  EXPECT_EQ(a.built_in_config.other_platforms, b.built_in_config.other_platforms);
  EXPECT_EQ(a.package_identity.version, b.package_identity.version);
  ASSERT_EQ(a.permission_catalog.size(), b.permission_catalog.size());
  // The parallel walk is only sound because the sizes were asserted equal first; ASSERT_EQ leaves
  // the test before the loop if they differ.
  for (auto ia = a.permission_catalog.begin(), ib = b.permission_catalog.begin(); ia != a.permission_catalog.end();
       ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_EQ(ia->second.entries, ib->second.entries);
    EXPECT_EQ(ia->second.default_bundle, ib->second.default_bundle);
  }
  ASSERT_EQ(a.access_table.allowed_commands.size(), b.access_table.allowed_commands.size());
  for (auto ia = a.access_table.allowed_commands.begin(), ib = b.access_table.allowed_commands.begin();
       ia != a.access_table.allowed_commands.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    // Only the number of entries per command is compared, not their contents.
    EXPECT_EQ(ia->second.size(), ib->second.size());
  }
  EXPECT_EQ(a.access_table.command_scopes, b.access_table.command_scopes);
}

// The process ends by fatal_stop: SIGABRT on Linux, the fail-fast status on Windows.
#ifdef _WIN32
const auto kFatalEnd = ::testing::ExitedWithCode(static_cast<int>(0xC0000409u));
#else
const auto kFatalEnd = ::testing::KilledBySignal(SIGABRT);
#endif

TEST(AppContextDeathTest, FatalStopWritesItsMessageAndEndsAtOnce) {
  // The threadsafe style starts a fresh copy of the test binary to run the death statement,
  // instead of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report names the thread and the position of the stop, then the message.
  EXPECT_EXIT(
      {
        set_thread_name("worker");
        fatal_stop("something broke");
      },
      kFatalEnd, "^thread 'worker' .* stopped at .*config/tests/app_context_test.cpp:.*\nsomething broke\n$");
}

// Each block alters one field of builtin_texts() and expects the build to stop with the fixed
// prefix followed by the kind of value that failed and its text.
TEST(AppContextDeathTest, BuiltInTextsThatDoNotParseStopTheBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A loader is passed only so the overload that takes the texts can be called.
  NoIconLoader no_icon;
  const char* const prefix = "a parse result expected to be a success was an error: ";
  {
    BuiltInTexts texts = builtin_texts();
    // A bare word with no scheme does not parse as a URL.
    texts.page_url = "launcher";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), kFatalEnd,
                std::string(prefix) + "URL `launcher`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    // An IPv6 host with no closing bracket; the expected text escapes `[` because EXPECT_EXIT
    // matches it as a regular expression.
    texts.dev_page_url = "http://[::1";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), kFatalEnd,
                std::string(prefix) + "URL `http://\\[::1`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    // A version with two parts does not parse; three parts are expected.
    texts.version = "0.8";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), kFatalEnd,
                std::string(prefix) + "version `0.8`");
  }
  {
    BuiltInTexts texts = builtin_texts();
    // The error names the access table and the rejected label pattern, with each `*` escaped for
    // the regular expression.
    texts.grants.window_patterns[0] = "ga***me";
    EXPECT_EXIT(build_app_context(EmbeddedAssetTable{}, no_icon, texts), kFatalEnd,
                std::string(prefix) + "access table: label pattern `ga\\*\\*\\*me`");
  }
}

}  // namespace
}  // namespace skelvane::config
