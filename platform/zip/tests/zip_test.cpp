/*
 * Tests the ZIP reader and extractor against fixture archives from the SKELVANE_ZIP_FIXTURES
 * folder and against archives built in memory by ZipWriter, whose headers can be made to lie about
 * sizes or list one entry's bytes several times. Each extraction runs in a fresh TempDir. tree()
 * lists what is left there, so a failing case can check that only the empty out folder remains.
 * The cases cover bounded extraction, reading stored and deflated entries, refusing names that
 * leave the folder or are links, the name rules of safe_relative_parts, and the error texts for
 * damaged or unsupported archives.
 */
#include "platform/zip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <optional>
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
  // The file is read as text and copied byte for byte into the vector that Archive::open takes.
  auto text = read_file(dir + "/" + name);
  return {text.begin(), text.end()};
}

// A fresh folder under the system temp folder, named with a random number, holding an empty out
// subfolder that extractions write into. The destructor removes the whole tree and ignores errors,
// so a failed removal never fails a test.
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
  // Folders are listed as well as files, so an extraction that leaves an empty folder behind still
  // shows in the comparison.
  for (auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).generic_string());
  // Sorting makes the result independent of the order in which the directory iterator yields
  // paths.
  std::sort(names.begin(), names.end());
  return names;
}

// Writes archives whose headers may lie: a recorded size that is not the
// real one, or a second directory entry for bytes already listed.
struct ZipWriter {
  // One written local entry. offset is where its local header starts in out, compressed is the
  // deflated size, and recorded is the size written into both headers.
  struct Local {
    std::string name;
    uint32_t offset, crc, compressed, recorded;
    uint16_t method;
  };
  std::vector<uint8_t> out;
  std::vector<Local> locals;
  std::vector<size_t> listed;  // directory entries, by local index

  // Appends v little-endian in the given number of bytes, as the ZIP headers store every integer;
  // put(to, 0x1234, 2) appends 0x34 then 0x12.
  void put(std::vector<uint8_t>& to, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(uint8_t(v >> (8 * i)));
  }
  // recorded: the size written into the headers; none: the real one.
  void add(const std::string& name, const std::string& data, std::optional<uint32_t> recorded = {}) {
    // The buffer is sized from compressBound with a margin so the single deflate call with
    // Z_FINISH can write the whole stream.
    std::vector<uint8_t> packed(compressBound(uLong(data.size())) + 16);
    z_stream zs{};
    // Negative window bits give raw deflate with no zlib header or trailer, the form the reader
    // inflates with -MAX_WBITS for method 8.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    // The CRC is always of the real data and only the recorded size may lie, so a reader that
    // trusts the header sees more bytes than promised.
    Local l{name, uint32_t(out.size()), crc, uint32_t(packed.size()), recorded.value_or(uint32_t(data.size())), 8};
    // Local header: signature, version 20, flags 0, method, a zero time and date, the CRC, both
    // sizes and the name length, with no extra field. That makes 30 bytes, as the reader's
    // kLocalHeaderSize expects.
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, l.method, 2), put(out, 0, 4);
    put(out, l.crc, 4), put(out, l.compressed, 4), put(out, l.recorded, 4), put(out, name.size(), 2), put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    locals.push_back(l);
    // Each add lists its own local entry once; a case can push more indexes to list the same bytes
    // again.
    listed.push_back(locals.size() - 1);
  }
  std::vector<uint8_t> finish() {
    std::vector<uint8_t> dir;
    for (size_t i : listed) {
      const Local& l = locals[i];
      // Central header with version made by 20, whose high byte 0 makes the reader read the
      // attributes as DOS ones. With external attributes 0, the kind comes from the name alone.
      put(dir, 0x02014b50, 4), put(dir, 20, 2), put(dir, 20, 2), put(dir, 0, 2), put(dir, l.method, 2), put(dir, 0, 4);
      put(dir, l.crc, 4), put(dir, l.compressed, 4), put(dir, l.recorded, 4), put(dir, l.name.size(), 2);
      // Comment length, disk, internal and external attributes are zero; the last field points
      // back at the local header.
      put(dir, 0, 2), put(dir, 0, 2), put(dir, 0, 2), put(dir, 0, 2), put(dir, 0, 4), put(dir, l.offset, 4);
      dir.insert(dir.end(), l.name.begin(), l.name.end());
    }
    std::vector<uint8_t> all = out;
    all.insert(all.end(), dir.begin(), dir.end());
    // End record: signature, two zero disk numbers, the entry count twice, the directory's size,
    // and its offset (where the local data ends), with no comment.
    put(all, 0x06054b50, 4), put(all, 0, 4), put(all, listed.size(), 2), put(all, listed.size(), 2);
    put(all, dir.size(), 4), put(all, out.size(), 4), put(all, 0, 2);
    return all;
  }
};

// What one extraction writes is bounded by the recorded sizes, which the
// inflater holds each entry to; whatever fails leaves nothing behind.
TEST(Zip, ExtractionIsBoundedAndLeavesNothingOnFailure) {
  // The zeros deflate to a small stream, so it is the recorded size, not the archive's size, that
  // the bound has to catch.
  const std::string zeros(4 << 20, '\0');
  struct Case {
    const char* name;
    std::function<void(ZipWriter&)> build;
    uint64_t limit;
    const char* error;  // nullptr: extracts
  } cases[] = {
      {"within the bound", [&](ZipWriter& z) { z.add("a.txt", "a"), z.add("big.bin", zeros); }, zeros.size() + 1,
       nullptr},
      {"more than the bound", [&](ZipWriter& z) { z.add("a.txt", "a"), z.add("big.bin", zeros); }, zeros.size(),
       "more than the limit"},
      {"one entry's bytes listed many times",
       [&](ZipWriter& z) {
         // Fifty more directory entries point at the same local header, which would inflate the
         // same bytes 51 times. open refuses them for overlapping spans before any limit is
         // consulted.
         z.add("big.bin", zeros);
         for (int i = 0; i < 50; ++i) z.listed.push_back(0);
       },
       uint64_t(1) << 40, "entries overlap"},
      {"a size that lies", [&](ZipWriter& z) { z.add("a.txt", "a"), z.add("sub/big.bin", zeros, 1000); },
       uint64_t(1) << 40, "larger than its recorded size"},
      {"a name met twice", [&](ZipWriter& z) { z.add("sub/a.exe", "MZ 1"), z.add("sub/a.exe", "MZ 2"); },
       uint64_t(1) << 40, "collides with an earlier entry"},
  };
  // Worked bound: the first two cases both hold 1 + 4194304 bytes. A limit of 4194305 passes
  // because extract_to refuses only a total above the limit, while 4194304 fails by one byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipWriter writer;
    c.build(writer);
    const auto bytes = writer.finish();
    TempDir dir;
    auto archive = skelvane::zip::Archive::open(bytes);
    // An archive that fails to open yields its error as the result, so refusals at open time are
    // checked the same way as extraction failures.
    skelvane::Result<void> r =
        archive ? skelvane::zip::extract_to(*archive, dir.out(), c.limit) : skelvane::Result<void>(archive.error());
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(fs::file_size(dir.out() / "big.bin"), zeros.size());
      continue;
    }
    // In "a size that lies" the total is 1 + 1000, under the limit, so the failure comes while
    // inflating, after a.txt and the sub folder were already made; they must be gone again.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find(c.error), std::string::npos) << r.message();
    EXPECT_EQ(tree(dir.root), std::vector<std::string>{"out"});
  }
}

TEST(Zip, ReadsStoredAndDeflatedEntriesWrittenByPython) {
  auto bytes = fixture("good.zip");
  auto archive = skelvane::zip::Archive::open(bytes);
  ASSERT_TRUE(archive.ok()) << archive.message();
  ASSERT_EQ(archive->entries().size(), 5u);
  // The indexes rely on the fixture's entry order: entry 0 is stored, entry 1 is a folder, and
  // entry 3 is deflated.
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

  // find compares names exactly; a miss gives the reader's fixed not-found text rather than an
  // invalid-archive error.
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
  // The folder entry yields sub, and the empty entry a zero-length file.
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
    // Since every entry is checked before anything is written, nothing but out may remain.
    EXPECT_EQ(tree(dir.root), std::vector<std::string>{"out"});
  }
  // The absolute entry must not have been written to its own path under the temp folder either.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "skelvane-zip-absolute.exe"));
}

TEST(Zip, EntryNameRules) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.exe", true},    {"dir/a.exe", true},  {"./a.exe", true},   {"dir/", true},       {"a..b.exe", true},
      {"..", false},      {"a/../../b", false}, {"a\\..\\b", false}, {"/a", false},        {"\\a", false},
      {"c:a.exe", false}, {"a:stream", false},  {"a//b", false},     {"NUL", false},       {"com1.txt", false},
      {"a./b", false},    {"", false},          {".", false},        {"a\x01.exe", false}, {"dir/con", false},
  };
  // For example "dir/" is safe because a trailing separator only marks a folder. "a//b" fails on
  // its empty middle component, "a:stream" on the colon, "a./b" on a component ending in a dot,
  // and "com1.txt" because its base COM1 is a device name.
  for (const auto& c : cases) EXPECT_EQ(skelvane::zip::safe_relative_parts(c.name).ok(), c.safe) << c.name;
}

TEST(Zip, DamagedOrUnsupportedArchivesGiveReaderTexts) {
  auto good = fixture("good.zip");
  auto archive = skelvane::zip::Archive::open(good);
  ASSERT_TRUE(archive.ok());
  const auto& exe = archive->entries()[3];

  // Flip a byte inside the deflated data: inflate or the CRC-32 check catches it.
  auto damaged = good;
  // Skips the 30-byte local header and the name, then goes two bytes into the deflated stream,
  // assuming the local header carries no extra field.
  const size_t data_at = exe.local_header_offset + 30 + exe.name.size() + 2;
  damaged[data_at] ^= 0x55;
  auto reopened = skelvane::zip::Archive::open(damaged);
  ASSERT_TRUE(reopened.ok());
  auto r = reopened->read(reopened->entries()[3]);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("invalid Zip archive: ")) << r.message();

  // A stored entry with a changed byte passes inflate but not the CRC.
  auto crc = good;
  // For a stored entry the data starts right after header and name, so its first byte is flipped
  // here. No inflate runs, so only the CRC-32 check can notice.
  crc[archive->entries()[0].local_header_offset + 30 + archive->entries()[0].name.size()] ^= 1;
  auto crc_archive = skelvane::zip::Archive::open(crc);
  ASSERT_TRUE(crc_archive.ok());
  EXPECT_EQ(crc_archive->read(crc_archive->entries()[0]).message(), "invalid Zip archive: CRC-32 mismatch");

  // The reader refuses methods other than 0 and 8 by number, before touching the data.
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
  // Assuming no archive comment, offset 12 of the end record is the low byte of the directory
  // size. Raising it makes offset plus size pass the end record, which open refuses.
  lying[good.size() - 22 + 12] = 0xFF;
  EXPECT_FALSE(skelvane::zip::Archive::open(lying).ok());
}

}  // namespace
