// The app, menu, path and image services as a page reaches them: calls in,
// replies and refusal texts out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "shell/core/app_services.h"
#include "shell/core/image_service.h"
#include "shell/core/path_service.h"
#include "shell/core/tests/service_call.h"
#include "testing/support/testsupport.h"

namespace skelvane::shell {
namespace {

using bridge::Json;
namespace fs = std::filesystem;

#ifdef _WIN32
// The image tests build real paths under the temporary directory, so they use the path rules of
// the system the test runs on.
constexpr PathRules kHostRules = PathRules::Windows;
#else
constexpr PathRules kHostRules = PathRules::Posix;
#endif

using testing_calls::Answer;
// `call` fills in the usual defaults: an empty object body and the `main` web view. Most checks
// then name only the service and the operation.
Answer call(const bridge::Service& service, std::string op, bridge::CallBody body = Json::object(),
            std::string webview = "main") {
  return testing_calls::call_service(service, std::move(op), std::move(body), std::move(webview));
}

// A missing error becomes a marker text, so comparing it with an expected refusal fails with a
// readable message.
std::string error_of(const Answer& a) { return a.error.value_or("<no error>"); }

// ---- app and menu --------------------------------------------------------

TEST(AppService, AnswersTheClientsIdentity) {
  // Five values: name, version, identifier, bundle type and shell version. Each one comes back
  // unchanged under the operation of that name.
  AppInfo info{"Skelvane", "0.8.3", "com.skelvane.desktop", std::string("nsis"), "0.8.3"};
  auto app = make_app_service(info);
  const std::map<std::string, Json> expected = {
      {"name", "Skelvane"},    {"version", "0.8.3"},       {"identifier", "com.skelvane.desktop"},
      {"bundle_type", "nsis"}, {"shell_version", "0.8.3"}, {"supports_multiple_windows", true},
  };
  // Each operation is called with an empty body. The operation name is streamed so that a failure
  // says which answer differed.
  for (const auto& [op, value] : expected) EXPECT_EQ(call(app, op).value, value) << op;
  info.bundle_type.reset();
  // Without a bundle type, a service built from the changed info answers JSON null for it.
  EXPECT_EQ(call(make_app_service(info), "bundle_type").value, Json(nullptr));
  // An operation the service does not know is not taken at all. A refusal is different: it is
  // taken and carries an error.
  EXPECT_FALSE(call(app, "default_window_icon").taken);
}

TEST(AppService, ListenersAreRefusedByName) {
  auto app = make_app_service({});
  // Registering is refused by event name. A missing key and a handler below zero fail argument
  // decoding with their own texts. Removing a well-formed listener answers null, although none was
  // ever registered.
  EXPECT_EQ(error_of(call(app, "register_listener", Json{{"event", "backButton"}, {"handler", 7}})),
            "the application event `backButton` does not exist: the desktop client sends no application events");
  EXPECT_EQ(
      error_of(call(app, "register_listener", Json{{"handler", 7}})),
      "invalid args `event` for command `register_listener`: command register_listener missing required key event");
  EXPECT_EQ(error_of(call(app, "remove_listener", Json{{"event", "backButton"}, {"handler", -1}})),
            "invalid args `handler` for command `remove_listener`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call(app, "remove_listener", Json{{"event", "backButton"}, {"handler", 7}}).value, Json(nullptr));
}

TEST(MenuService, RefusesEveryCallWithOneText) {
  auto menu = make_menu_service();
  // Each of the five operations is taken, and each answers the same `kMenuRefusal` text.
  for (std::string op : {"new", "append", "popup", "set_as_app_menu", "text"}) {
    auto a = call(menu, op, Json{{"kind", "Menu"}});
    EXPECT_TRUE(a.taken);
    EXPECT_EQ(error_of(a), kMenuRefusal) << op;
  }
}

// ---- path ------------------------------------------------------------------

EnvironmentLookup fake_env(std::map<std::string, std::string> vars) {
  // The map is moved into the lookup. A name that is not in it gives nullopt, as an unset variable
  // would.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppDirectories, ByPlatform) {
  const std::string id = "com.skelvane.desktop";
  // The directories are copied into an ordered map, so the comparison does not depend on their
  // order.
  auto dirs = [](const AppDirectories& d) { return std::map<std::string, std::string>(d.begin(), d.end()); };
  // `APPDATA` gives appConfig and appData. `LOCALAPPDATA`, written with forward slashes and a
  // trailing slash, still yields backslashes with no doubled separator. appLog is appLocalData
  // plus `logs`.
  EXPECT_EQ(dirs(app_directories(PathRules::Windows, id,
                                 fake_env({{"APPDATA", "C:\\Users\\p\\AppData\\Roaming"},
                                           {"LOCALAPPDATA", "C:/Users/p/AppData/Local/"}}))),
            (std::map<std::string, std::string>{
                {"appConfig", "C:\\Users\\p\\AppData\\Roaming\\com.skelvane.desktop"},
                {"appData", "C:\\Users\\p\\AppData\\Roaming\\com.skelvane.desktop"},
                {"appLocalData", "C:\\Users\\p\\AppData\\Local\\com.skelvane.desktop"},
                {"appCache", "C:\\Users\\p\\AppData\\Local\\com.skelvane.desktop"},
                {"appLog", "C:\\Users\\p\\AppData\\Local\\com.skelvane.desktop\\logs"},
            }));
  // XDG variables that are set and absolute win; a relative one is ignored.
  EXPECT_EQ(dirs(app_directories(
                PathRules::Posix, id,
                fake_env({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "relative/cache"}}))),
            (std::map<std::string, std::string>{
                {"appConfig", "/cfg/com.skelvane.desktop"},
                {"appData", "/home/p/.local/share/com.skelvane.desktop"},
                {"appLocalData", "/home/p/.local/share/com.skelvane.desktop"},
                {"appCache", "/home/p/.cache/com.skelvane.desktop"},
                {"appLog", "/home/p/.local/share/com.skelvane.desktop/logs"},
            }));
  // Nothing known: every directory empty, and asking for one is refused.
  auto none = app_directories(PathRules::Windows, id, fake_env({{"APPDATA", "relative"}}));
  // A relative `APPDATA` counts as unset and `LOCALAPPDATA` is absent, so all five directories are
  // unknown. A known name gets the not-known text, while `home` gets the list of allowed names.
  EXPECT_EQ(find_app_directory(none, "appData").message(), "the appData directory is not known on this system");
  EXPECT_EQ(find_app_directory(none, "home").message(),
            "the directory `home` is not available to pages; use appConfig, appData, appLocalData, appCache or appLog");
}

TEST(PathService, OperationsAndTheirTexts) {
  struct Case {
    PathRules rules;
    std::string op;
    Json args;
    // `want` is compared only when `error` is empty; otherwise the error text is compared.
    Json want;  // the reply, when `error` is empty
    std::string error;
  };
  const std::string id = "com.skelvane.desktop";
  // Every argument error of `normalize` starts with this text, naming the argument and the
  // command.
  const std::string pre = "invalid args `path` for command `normalize`: ";
  // Worked examples: Posix join of `a`, `""`, `../b`, `c/` skips the empty part, cancels `a` with
  // `..` and keeps the trailing slash, giving `b/c/`. Resolve of `a`, `../b` from `/work` gives
  // `/work/b`. On Windows, `\x` takes the working directory's drive, giving `C:\x`. `D:b` puts the
  // result on drive D, so the working directory on C is not used. The same `C:\a` is absolute only
  // under Windows rules.
  const std::vector<Case> cases = {
      {PathRules::Posix, "normalize", {{"path", "/a//b/../c/."}}, "/a/c", ""},
      {PathRules::Windows, "normalize", {{"path", "C:/a//b/../c/."}}, "C:\\a\\c", ""},
      {PathRules::Posix, "join", {{"paths", {"a", "", "../b", "c/"}}}, "b/c/", ""},
      {PathRules::Windows, "join", {{"paths", {"\\\\srv\\share", "x"}}}, "\\\\srv\\share\\x", ""},
      {PathRules::Posix, "resolve", {{"paths", {"a", "../b"}}}, "/work/b", ""},
      {PathRules::Windows, "resolve", {{"paths", {"a", "D:b"}}}, "D:\\a\\b", ""},
      {PathRules::Windows, "resolve", {{"paths", {"\\x"}}}, "C:\\x", ""},
      {PathRules::Posix, "dirname", {{"path", "/a/b/"}}, "/a", ""},
      {PathRules::Posix, "basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b", ""},
      {PathRules::Posix, "basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, "b.txt", ""},
      {PathRules::Windows, "extname", {{"path", "C:\\a.b\\c.tar.gz"}}, ".gz", ""},
      {PathRules::Posix, "is_absolute", {{"path", "C:\\a"}}, false, ""},
      {PathRules::Windows, "is_absolute", {{"path", "C:\\a"}}, true, ""},
      {PathRules::Posix, "resolve_directory", {{"directory", "appCache"}}, "/home/p/.cache/" + id, ""},
      {PathRules::Posix,
       "resolve_directory",
       {{"directory", "appLog"}, {"path", "a/../b.log"}},
       "/home/p/.local/share/" + id + "/logs/b.log",
       ""},
      {PathRules::Windows,
       "resolve_directory",
       {{"directory", "appData"}, {"path", "x/y"}},
       "C:\\Roaming\\" + id + "\\x\\y",
       ""},
      {PathRules::Posix,
       "resolve_directory",
       {{"directory", "home"}},
       nullptr,
       "the directory `home` is not available to pages; use appConfig, appData, appLocalData, appCache or appLog"},
      {PathRules::Posix, "normalize", Json::object(), nullptr, pre + "command normalize missing required key path"},
      {PathRules::Posix, "normalize", {{"path", 5}}, nullptr, pre + "invalid type: integer `5`, expected a string"},
      {PathRules::Posix,
       "join",
       {{"paths", "a"}},
       nullptr,
       "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
  };
  // Every case gets a fresh context. Both `HOME` and `APPDATA` are set, so either rule set finds
  // its directories. The working directory is `/work` or `C:\work` to match the rules.
  for (const auto& c : cases) {
    PathServiceContext ctx;
    ctx.rules = c.rules;
    ctx.directories = app_directories(c.rules, id, fake_env({{"HOME", "/home/p"}, {"APPDATA", "C:\\Roaming"}}));
    ctx.working_directory = [r = c.rules] { return r == PathRules::Windows ? "C:\\work" : "/work"; };
    bridge::Service path{"path", make_path_handler(ctx), ""};
    auto a = call(path, c.op, c.args);
    // An untaken operation ends the test at once, since its reply checks would mean nothing.
    ASSERT_TRUE(a.taken) << c.op;
    if (c.error.empty()) {
      EXPECT_EQ(a.value, c.want) << c.op << " " << c.args.dump() << " " << error_of(a);
    } else {
      EXPECT_EQ(error_of(a), c.error) << c.op << " " << c.args.dump();
    }
  }
  PathServiceContext unknown_cwd;
  // An empty string for the working directory means it is unknown. A relative resolve is then
  // refused. A resolve whose first path is absolute still gives `/a/b`, since it never needs the
  // working directory.
  unknown_cwd.working_directory = [] { return std::string(); };
  bridge::Service path{"path", make_path_handler(unknown_cwd), ""};
  EXPECT_EQ(error_of(call(path, "resolve", Json{{"paths", {"a"}}})),
            "the working directory is not known, so the paths cannot be resolved");
  EXPECT_EQ(call(path, "resolve", Json{{"paths", {"/a", "b"}}}).value, Json("/a/b"));
  // `exists` is not among this service's operations.
  EXPECT_FALSE(call(path, "exists", Json{{"path", "/"}}).taken);
}

// ---- image -----------------------------------------------------------------

std::string utf8(const fs::path& p) {
  // The `u8string` bytes are copied into a plain `std::string`, so the paths can go into JSON
  // arguments and into the expected texts.
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Each test gets its own directory, named by a random number, under the system's temporary
// directory. Only `data` is readable, as appData. The same PNG is written inside it and under
// `elsewhere`.
class ImageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("skelvane-image-test-" + std::to_string(rd()));
    fs::create_directories(root / "data" / "sub");
    fs::create_directories(root / "elsewhere");
    png = testing::read_file(testing::source_path("platform/image/tests/data/images/rgba8.png"));
    write(root / "data" / "sub" / "a.png", png);
    write(root / "elsewhere" / "b.png", png);
    context.tables = &tables;
    context.rules = kHostRules;
    // appCache has an empty path, yet the refusal texts below still list it among the readable
    // names.
    context.readable = {{"appData", utf8(root / "data")}, {"appCache", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    // The `error_code` form keeps a failed removal from throwing out of `TearDown`.
    fs::remove_all(root, ec);
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // `size_of` expects the creation to have answered an unsigned resource id. It then asks `size`
  // for that id in the given web view, giving null when there is no id or no answer.
  Json size_of(const bridge::Service& s, const Answer& made, std::string webview = "main") {
    EXPECT_TRUE(made.value && made.value->is_number_unsigned()) << error_of(made);
    if (!made.value) return nullptr;
    return call(s, "size", Json{{"rid", *made.value}}, webview).value.value_or(nullptr);
  }

  fs::path root;
  std::string png;
  bridge::ResourceTables tables;
  ImageServiceContext context;
};

TEST_F(ImageServiceTest, NewHoldsThePixels) {
  auto image = make_image_service(context);
  // A 2 x 1 image needs 2 * 1 * 4 = 8 bytes, which is exactly the list given.
  auto made = call(image, "new", Json{{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(size_of(image, made), (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(call(image, "rgba", Json{{"rid", *made.value}}).bytes, (bridge::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Another web view does not see the record.
  EXPECT_EQ(error_of(call(image, "size", Json{{"rid", *made.value}}, "game")),
            "The resource id " + made.value->dump() + " is invalid.");

  // One pixel needs 4 bytes; 3 are refused, and the text states both counts.
  EXPECT_EQ(error_of(call(image, "new", Json{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}})),
            "the rgba pixels hold 3 bytes; a 1 x 1 image needs 4");
  // A zero width is refused as empty. The empty list would otherwise match the required 0 * 1 * 4
  // = 0 bytes.
  EXPECT_EQ(error_of(call(image, "new", Json{{"rgba", Json::array()}, {"width", 0}, {"height", 1}})),
            "the image is empty (0 x 1)");
  EXPECT_EQ(error_of(call(image, "new", Json{{"rgba", {1, 256}}, {"width", 1}, {"height", 1}})),
            "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(call(image, "new", Json{{"rgba", {"x"}}, {"width", 1}, {"height", 1}})),
            "invalid args `rgba` for command `new`: invalid type: string \"x\", expected u8");
  EXPECT_EQ(error_of(call(image, "size", Json{{"rid", 5}})), "The resource id 5 is invalid.");
  // A record of another kind under the id is no image.
  const uint32_t other = tables.of(bridge::WebViewInfo{"main", "main", 1}).add(std::string("not an image"));
  EXPECT_EQ(error_of(call(image, "rgba", Json{{"rid", other}})),
            "The resource id " + std::to_string(other) + " is invalid.");
}

TEST_F(ImageServiceTest, FromBytesDecodesRawOrListedBytes) {
  std::vector<std::function<void()>> queued;
  // `context.run` only stores the task. The call is taken but has neither value nor error, and
  // exactly one task waits in the queue, never run.
  context.run = [&queued](std::function<void()> task) { queued.push_back(std::move(task)); };
  auto image = make_image_service(context);
  // Decoding runs where the context says (off the main thread), answering later.
  auto pending = call(image, "from_bytes", bridge::Bytes(png.begin(), png.end()));
  EXPECT_TRUE(pending.taken);
  EXPECT_FALSE(pending.value || pending.error);
  ASSERT_EQ(queued.size(), 1u);

  // With `run` cleared and the service built again, decoding happens within the call and the id
  // comes back directly.
  context.run = nullptr;
  image = make_image_service(context);
  auto raw = call(image, "from_bytes", bridge::Bytes(png.begin(), png.end()));
  EXPECT_EQ(size_of(image, raw), (Json{{"width", 37}, {"height", 23}}));
  Json listed = Json::array();
  for (unsigned char ch : png) listed.push_back(ch);
  // The same bytes sent as a JSON list under `bytes` decode the same as the raw body: 37 x 23.
  EXPECT_EQ(size_of(image, call(image, "from_bytes", Json{{"bytes", listed}})), (Json{{"width", 37}, {"height", 23}}));
  EXPECT_EQ(error_of(call(image, "from_bytes", bridge::Bytes{'G', 'I', 'F'})),
            "could not decode the image: the image is neither PNG nor ICO");
  EXPECT_EQ(error_of(call(image, "from_bytes", Json::object())),
            "invalid args `bytes` for command `from_bytes`: command from_bytes missing required key bytes");
}

TEST_F(ImageServiceTest, FromPathReadsOnlyInsideTheReadableDirectories) {
  auto image = make_image_service(context);
  const std::string inside = utf8(root / "data" / "sub" / "a.png");
  EXPECT_EQ(size_of(image, call(image, "from_path", Json{{"path", inside}})), (Json{{"width", 37}, {"height", 23}}));
  // Through ".." back inside is fine; out of it is not.
  EXPECT_TRUE(call(image, "from_path", Json{{"path", utf8(root / "data" / "sub" / ".." / "sub" / "a.png")}}).value);
  // This file exists, but the path leads out of `data`, so it gets the outside text.
  const std::string outside = utf8(root / "data" / ".." / "elsewhere" / "b.png");
  EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", outside}})),
            "the image `" + outside + "` lies outside the directories pages may read (appData, appCache)");
  // A relative path is refused as not absolute before any directory check.
  EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", "sub/a.png"}})),
            "the image path `sub/a.png` is not absolute");
  const std::string dir = utf8(root / "data" / "sub");
  // A directory inside is refused as not a file. The readable directory itself counts as outside;
  // only paths beneath it count as inside.
  EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", dir}})), "the image `" + dir + "` is not a file");
  EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", utf8(root / "data")}})),
            "the image `" + utf8(root / "data") + "` lies outside the directories pages may read (appData, appCache)");
  const std::string missing = utf8(root / "data" / "none.png");
  // The text after the prefix comes from the system, so only the prefix is checked: `rfind` from
  // position 0 returns 0 only when the text starts with it.
  EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", missing}}))
                .rfind("could not open the image `" + missing + "`: ", 0),
            0u);
  // A limit of 100 bytes makes the 37 x 23 PNG too large. A new service is built with the lowered
  // limit.
  context.max_file_bytes = 100;
  EXPECT_EQ(error_of(call(make_image_service(context), "from_path", Json{{"path", inside}})),
            "the image `" + inside + "` is larger than 100 bytes");
}

// Outside the directories the answer is the same whether the path exists or
// not, also where a link inside leads out or a folder outside cannot be read.
TEST_F(ImageServiceTest, OutsideIsOneAnswerWhetherThePathExistsOrNot) {
  std::error_code ec;
  // Only the first link uses the `error_code` form. If the system cannot make links the test is
  // skipped; the later creations throw if they fail.
  fs::create_symlink(root / "elsewhere" / "b.png", root / "data" / "link.png", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(root / "elsewhere" / "none.png", root / "data" / "dangling.png");
  fs::create_directory_symlink(root / "elsewhere", root / "data" / "away");
  fs::create_directories(root / "locked" / "in");
  // With no permissions, `locked/in` cannot be read. The permissions are restored at the end so
  // that `TearDown` can remove the directory.
  fs::permissions(root / "locked", fs::perms::none);
  auto image = make_image_service(context);
  // The paths are: an outside file, a missing outside file, a missing folder, an unreadable
  // folder, a link leading out, a dangling link, a directory link leading out, a missing file
  // through that link, and `..` climbing out through it. All nine must get the same outside text.
  for (const fs::path& p :
       {root / "elsewhere" / "b.png", root / "elsewhere" / "none.png", root / "none" / "x.png",
        root / "locked" / "in" / "x.png", root / "data" / "link.png", root / "data" / "dangling.png",
        root / "data" / "away" / "b.png", root / "data" / "away" / "none.png",
        root / "data" / "away" / ".." / ".." / "elsewhere" / "b.png"}) {
    const std::string path = utf8(p);
    EXPECT_EQ(error_of(call(image, "from_path", Json{{"path", path}})),
              "the image `" + path + "` lies outside the directories pages may read (appData, appCache)");
  }
  fs::permissions(root / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace skelvane::shell
