#include "platform/zip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "testing/support/testsupport.h"

namespace fs = std::filesystem;
using skelvane::testing::read_file;

namespace {

// The archives beside this file, made by make_fixtures.py.
std::vector<uint8_t> fixture(const std::string& name) {
  std::string dir = SKELVANE_ZIP_FIXTURES;
#ifdef _WIN32
  if (dir.starts_with("/")) dir = "Z:" + dir;
#endif
  auto text = read_file(dir + "/" + name);
  return {text.begin(), text.end()};
}

struct TempDir {
  fs::path root;
  TempDir() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("skelvane-zip-" + std::to_string(rd()));
    fs::create_directories(root / "out");
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path out() const { return root / "out"; }
};

// Every file below `dir`, relative, '/' separated.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Zip, ReadsStoredAndDeflatedEntriesWrittenByPython) {
  auto bytes = fixture("good.zip");
  auto archive = skelvane::zip::Archive::open(bytes);
  ASSERT_TRUE(archive.ok()) << archive.message();
  ASSERT_EQ(archive->entries().size(), 5u);
  EXPECT_EQ(archive->entries()[0].method, 0);
  EXPECT_EQ(archive->entries()[3].method, 8);
  EXPECT_EQ(archive->entries()[1].kind, skelvane::zip::EntryKind::Directory);

  auto exe = archive->read(archive->entries()[3]);
  ASSERT_TRUE(exe.ok()) << exe.message();
  std::string expected = "MZ";
  for (int i = 0; i < 200; ++i) expected += "fake installer payload ";
  EXPECT_EQ(std::string(exe->begin(), exe->end()), expected);
  auto text = archive->read(archive->entries()[0]);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::string(text->begin(), text->end()), "stored text\n");

  EXPECT_EQ(archive->find("nope").message(), "specified file not found in archive");
  EXPECT_EQ(*archive->find("sub/inner.msi"), 2u);
}

TEST(Zip, ExtractsFilesAndFolders) {
  auto bytes = fixture("good.zip");
  auto archive = skelvane::zip::Archive::open(bytes);
  ASSERT_TRUE(archive.ok());
  TempDir dir;
  auto r = skelvane::zip::extract_to(*archive, dir.out());
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(tree(dir.out()), (std::vector<std::string>{"Skelvane_0.9.0_x64-setup.exe", "empty.txt", "readme.txt", "sub",
                                                        "sub/inner.msi"}));
  EXPECT_EQ(read_file((dir.out() / "readme.txt").string()), "stored text\n");
  EXPECT_EQ(fs::file_size(dir.out() / "empty.txt"), 0u);
}

// Archives that try to leave the folder or plant a link: refused as a whole,
// and nothing at all is written, neither inside the folder nor beside it.
TEST(Zip, RefusesEntriesThatEscapeTheFolderOrAreLinks) {
  struct Case {
    const char* file;
    const char* message_part;
  } cases[] = {
      {"traversal.zip", "entry `../x.exe` leaves the extraction folder"},
      {"traversal-backslash.zip", "leaves the extraction folder"},
      {"absolute.zip", "entry `/tmp/skelvane-zip-absolute.exe` has an absolute path"},
      {"drive.zip", "entry `C:/skelvane-zip-drive.exe` names a drive"},
      {"symlink.zip", "entry `link.exe` is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto bytes = fixture(c.file);
    auto archive = skelvane::zip::Archive::open(bytes);
    ASSERT_TRUE(archive.ok()) << archive.message();
    TempDir dir;
    auto r = skelvane::zip::extract_to(*archive, dir.out());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("invalid Zip archive: ")) << r.message();
    EXPECT_NE(r.message().find(c.message_part), std::string::npos) << r.message();
    EXPECT_EQ(tree(dir.root), std::vector<std::string>{"out"});
  }
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "skelvane-zip-absolute.exe"));
}

TEST(Zip, EntryNameRules) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.exe", true},          {"dir/a.exe", true},     {"./a.exe", true},        {"dir/", true},
      {"a..b.exe", true},       {"..", false},           {"a/../../b", false},     {"a\\..\\b", false},
      {"/a", false},            {"\\a", false},          {"c:a.exe", false},       {"a:stream", false},
      {"a//b", false},          {"NUL", false},          {"com1.txt", false},      {"a./b", false},
      {"", false},              {".", false},            {"a\x01.exe", false},     {"dir/con", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skelvane::zip::safe_relative_parts(c.name).ok(), c.safe) << c.name;
}

TEST(Zip, DamagedOrUnsupportedArchivesGiveReaderTexts) {
  auto good = fixture("good.zip");
  auto archive = skelvane::zip::Archive::open(good);
  ASSERT_TRUE(archive.ok());
  const auto& exe = archive->entries()[3];

  // Flip a byte inside the deflated data: inflate or the CRC-32 check catches it.
  auto damaged = good;
  const size_t data_at = exe.local_header_offset + 30 + exe.name.size() + 2;
  damaged[data_at] ^= 0x55;
  auto reopened = skelvane::zip::Archive::open(damaged);
  ASSERT_TRUE(reopened.ok());
  auto r = reopened->read(reopened->entries()[3]);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("invalid Zip archive: ")) << r.message();

  // A stored entry with a changed byte passes inflate but not the CRC.
  auto crc = good;
  crc[archive->entries()[0].local_header_offset + 30 + archive->entries()[0].name.size()] ^= 1;
  auto crc_archive = skelvane::zip::Archive::open(crc);
  ASSERT_TRUE(crc_archive.ok());
  EXPECT_EQ(crc_archive->read(crc_archive->entries()[0]).message(), "invalid Zip archive: CRC-32 mismatch");

  auto bz = fixture("bzip2.zip");
  auto bz_archive = skelvane::zip::Archive::open(bz);
  ASSERT_TRUE(bz_archive.ok());
  EXPECT_EQ(bz_archive->read(bz_archive->entries()[0]).message(),
            "unsupported Zip archive: compression method 12 is not supported");

  // Cut archives and plain data have no readable directory.
  for (size_t keep : {size_t(0), size_t(10), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(keep));
    auto opened = skelvane::zip::Archive::open(cut);
    EXPECT_FALSE(opened.ok()) << keep;
    if (!opened.ok()) {
      EXPECT_TRUE(opened.message().starts_with("invalid Zip archive: ")) << opened.message();
    }
  }
  // A directory that claims more bytes than the archive has.
  auto lying = good;
  lying[good.size() - 22 + 12] = 0xFF;
  EXPECT_FALSE(skelvane::zip::Archive::open(lying).ok());
}

}  // namespace
