/*
 * Reads a ZIP archive held in memory and extracts it into a folder. Archive::open finds the end
 * record and walks the central directory into Entry values. It then uses data_of to check that
 * every entry's local header and data lie inside the archive, before the directory and apart from
 * each other. Archive::read streams one stored or deflated entry to a Sink, holding it to its
 * recorded size and checking its CRC-32. extract_to first turns every name into a target path with
 * safe_relative_parts and sums the recorded sizes. It then writes folders and files, recording
 * each in a Made object whose destructor removes them unless keep() was reached.
 */
#include "platform/zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/common/ascii.h"
#include "platform/common/system_error.h"
#include "platform/common/utf.h"

namespace skelvane::zip {
namespace {

// Header signatures, read little-endian, and the fixed sizes of the end record and of the central
// and local headers before their variable-length fields.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

// Every format error carries one of these two prefixes, which the tests match on.
Error invalid(std::string_view reason) { return Error{"invalid Zip archive: " + std::string(reason)}; }
Error unsupported(std::string_view reason) { return Error{"unsupported Zip archive: " + std::string(reason)}; }

// Little-endian reads with no bounds checks of their own; the code below checks that the bytes
// read lie inside d before calling them.
uint16_t u16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
uint32_t u32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 3]) << 24);
}

// The high byte of version made by names the host whose attribute format the external field uses.
// For host 3 the high 16 bits hold a Unix mode: external 0xA1FF0000 gives mode 0xA1FF, whose type
// bits 0xA000 (octal 0120000) mark a symbolic link. Any nonzero type other than regular file,
// folder or link becomes Other.
EntryKind kind_of(uint16_t made_by, uint32_t external, const std::string& name) {
  const unsigned host = made_by >> 8;
  if (host == 3) {  // Unix: the mode sits in the high half
    const uint32_t type = (external >> 16) & 0170000;
    if (type == 0120000) return EntryKind::Link;
    if (type == 0040000) return EntryKind::Directory;
    if (type != 0 && type != 0100000) return EntryKind::Other;
  }
  // For these hosts the low bits carry DOS attributes: 0x400 is the reparse-point bit and 0x10 the
  // folder bit.
  if (host == 0 || host == 10 || host == 11 || host == 14) {  // DOS, NTFS, VFAT
    if (external & 0x400) return EntryKind::Link;             // reparse point
  }
  // A trailing '/' makes a folder whatever the host. This test comes after the link checks, so a
  // link with a folder-like name is still a link.
  if (!name.empty() && name.back() == '/') return EntryKind::Directory;
  if ((host == 0 || host == 10 || host == 11 || host == 14) && (external & 0x10)) return EntryKind::Directory;
  return EntryKind::File;
}

// Compares only the part before the first dot, upper-cased and with trailing spaces dropped.
// "com1.txt" gives COM1 and "con .log" gives CON, both devices, while "COM10" has five characters
// and passes.
bool reserved_windows_name(std::string_view part) {
  std::string base = ascii_upper(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 6> plain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto n : plain)
    if (base == n) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         is_ascii_digit(static_cast<unsigned char>(base[3]));
}

}  // namespace

Result<Archive> Archive::open(std::span<const uint8_t> data) {
  if (data.size() < kEndOfDirectorySize) return invalid("could not find central directory end");
  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  size_t at = data.size() - kEndOfDirectorySize;
  // The lowest start the end record can have. For a 100000-byte archive that is 100000 - 22 -
  // 65535 = 34443; smaller archives are searched down to offset 0.
  const size_t lowest = data.size() > kEndOfDirectorySize + 0xFFFF ? data.size() - kEndOfDirectorySize - 0xFFFF : 0;
  bool found = false;
  for (;;) {
    // A candidate counts only if its comment length reaches exactly the end of the data, so
    // signature bytes elsewhere are passed over. Searching backwards makes the highest such record
    // win.
    if (u32(data, at) == kEndOfDirectory && at + kEndOfDirectorySize + u16(data, at + 20) == data.size()) {
      found = true;
      break;
    }
    if (at == lowest) break;
    --at;
  }
  if (!found) return invalid("could not find central directory end");
  // Nonzero disk numbers, or a count of entries on this disk that differs from the total, mean a
  // split archive.
  if (u16(data, at + 4) != 0 || u16(data, at + 6) != 0 || u16(data, at + 8) != u16(data, at + 10))
    return unsupported("multi-disk archives are not supported");
  const uint16_t count = u16(data, at + 10);
  const uint32_t dir_size = u32(data, at + 12);
  const uint32_t dir_offset = u32(data, at + 16);
  // All-ones values are the markers that send a reader to ZIP64 records, which this reader does
  // not parse.
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF)
    return unsupported("ZIP64 archives are not supported");
  // Computed in 64 bits so offset plus size cannot wrap; the directory must end at or before the
  // end record.
  if (uint64_t(dir_offset) + dir_size > at) return invalid("central directory lies outside the archive");

  Archive archive;
  archive.data_ = data;
  size_t pos = dir_offset;
  const size_t dir_end = size_t(dir_offset) + dir_size;
  // Each entry's fixed header is checked against the directory's end before any field is read, and
  // its variable part once the lengths are known.
  for (uint16_t i = 0; i < count; ++i) {
    if (pos + kCentralHeaderSize > dir_end || u32(data, pos) != kCentralHeader)
      return invalid("bad central directory entry");
    Entry e;
    const uint16_t made_by = u16(data, pos + 4);
    e.flags = u16(data, pos + 8);
    e.method = u16(data, pos + 10);
    e.crc32 = u32(data, pos + 16);
    e.compressed_size = u32(data, pos + 20);
    e.uncompressed_size = u32(data, pos + 24);
    // The name, extra field and comment lengths all advance pos, though only the name is kept.
    const size_t name_len = u16(data, pos + 28), extra_len = u16(data, pos + 30), comment_len = u16(data, pos + 32);
    if (u16(data, pos + 34) != 0) return unsupported("multi-disk archives are not supported");
    const uint32_t external = u32(data, pos + 38);
    e.local_header_offset = u32(data, pos + 42);
    if (e.compressed_size == 0xFFFFFFFF || e.uncompressed_size == 0xFFFFFFFF || e.local_header_offset == 0xFFFFFFFF)
      return unsupported("ZIP64 entries are not supported");
    if (pos + kCentralHeaderSize + name_len + extra_len + comment_len > dir_end)
      return invalid("bad central directory entry");
    e.name.assign(reinterpret_cast<const char*>(data.data() + pos + kCentralHeaderSize), name_len);
    // Refusing names that are not valid UTF-8 means the later conversion of names to paths only
    // ever sees UTF-8.
    if (!is_valid_utf8(e.name)) return unsupported("entry names must be UTF-8");
    e.kind = kind_of(made_by, external, e.name);
    archive.entries_.push_back(std::move(e));
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  // Each entry's local header and data lie before the directory and apart
  // from every other entry's.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(archive.entries_.size());
  for (const Entry& e : archive.entries_) {
    // data_of checks the local header signature and that the data lies inside the archive; an
    // entry that fails it fails open.
    auto data = archive.data_of(e);
    if (!data) return data.error();
    const uint64_t end = uint64_t(data->data() - archive.data_.data()) + data->size();
    if (end > dir_offset) return invalid("entry data overlaps the central directory");
    // A span runs from the local header to the end of that entry's stored data.
    spans.emplace_back(e.local_header_offset, end);
  }
  std::sort(spans.begin(), spans.end());
  // After sorting, an overlap shows as a span starting before its predecessor ends: (0, 50) then
  // (40, 90) is refused, while (0, 50) then (50, 90) passes. Two entries with the same offset
  // always overlap, since each span covers at least the 30-byte header.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return invalid("entries overlap");
  return archive;
}

Result<std::span<const uint8_t>> Archive::data_of(const Entry& e) const {
  const uint64_t off = e.local_header_offset;
  if (off + kLocalHeaderSize > data_.size() || u32(data_, size_t(off)) != kLocalHeader)
    return invalid("bad local file header");
  // The data starts after the 30-byte local header plus the local name and extra lengths, which
  // may differ from the central directory's. The size taken is the central one.
  const uint64_t start = off + kLocalHeaderSize + u16(data_, size_t(off) + 26) + u16(data_, size_t(off) + 28);
  if (start + e.compressed_size > data_.size()) return invalid("entry data lies outside the archive");
  return data_.subspan(size_t(start), size_t(e.compressed_size));
}

// A linear scan that returns the first entry with that name; later entries with the same name are
// not reachable through find.
Result<size_t> Archive::find(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return Error{"specified file not found in archive"};
}

Result<void> Archive::read(const Entry& e, const Sink& sink) const {
  // Bit 0 of the flags marks an encrypted entry.
  if (e.flags & 0x1) return unsupported("encrypted entries are not supported");
  if (e.method != 0 && e.method != 8)
    return unsupported("compression method " + std::to_string(e.method) + " is not supported");
  auto data = data_of(e);
  if (!data) return data.error();
  const std::span<const uint8_t> in = *data;

  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t produced = 0;
  // Counts bytes before handing them on, so the sink never receives more than the recorded size.
  // With a recorded size of 1000, a 64 KiB piece from inflate is refused and never passed to the
  // sink.
  auto deliver = [&](std::span<const uint8_t> piece) -> Result<void> {
    produced += piece.size();
    if (produced > e.uncompressed_size) return invalid("entry is larger than its recorded size");
    crc = crc32(crc, piece.data(), uInt(piece.size()));
    return sink(piece);
  };

  if (e.method == 0) {
    // A stored entry is its own data, so both sizes must agree. It is then handed on in pieces of
    // at most 1 MiB; 2.5 MiB goes as 1, 1 and 0.5 MiB.
    if (e.compressed_size != e.uncompressed_size) return invalid("stored entry sizes differ");
    constexpr size_t kPiece = 1 << 20;
    for (size_t p = 0; p < in.size(); p += kPiece)
      if (auto r = deliver(in.subspan(p, std::min(kPiece, in.size() - p))); !r) return r;
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate, the form ZIP method 8 stores, with no zlib header.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return invalid("could not start decompression");
    // Ends the inflater on every return from here, including the error returns inside the loop.
    struct Guard {
      z_stream* z;
      ~Guard() { inflateEnd(z); }
    } guard{&zs};
    std::vector<uint8_t> out(64 * 1024);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    // Each round gives inflate a fresh 64 KiB output buffer and delivers what it wrote; the loop
    // stops only at the stream's end or a failure.
    while (rc != Z_STREAM_END) {
      zs.next_out = out.data();
      zs.avail_out = uInt(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return invalid("corrupt deflate stream");
      const size_t got = out.size() - zs.avail_out;
      if (got > 0) {
        if (auto r = deliver({out.data(), got}); !r) return r;
      } else if (rc == Z_OK && zs.avail_in == 0) {
        return invalid("deflate stream ends early");
      }
    }
  }
  // This catches an entry shorter than recorded. The CRC is compared last, once all bytes have
  // been seen.
  if (produced != e.uncompressed_size) return invalid("entry is smaller than its recorded size");
  if (uint32_t(crc) != e.crc32) return invalid("CRC-32 mismatch");
  return {};
}

// Collects the pieces into one vector, bounded only by the entry's recorded size, which deliver
// enforces.
Result<std::vector<uint8_t>> Archive::read(const Entry& e) const {
  std::vector<uint8_t> bytes;
  auto r = read(e, [&](std::span<const uint8_t> piece) -> Result<void> {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  });
  if (!r) return r.error();
  return bytes;
}

Result<std::vector<std::string>> safe_relative_parts(std::string_view name) {
  // Every refusal names the whole entry, as in "entry `../x.exe` leaves the extraction folder".
  auto refuse = [&](std::string_view why) { return invalid("entry `" + std::string(name) + "` " + std::string(why)); };
  if (name.empty()) return refuse("has an empty name");
  // Both separators count because the name must stay inside the folder on systems where either one
  // splits a path.
  if (name.front() == '/' || name.front() == '\\') return refuse("has an absolute path");
  // A letter then a colon names a drive, as in "C:/x" or "c:a.exe"; a colon later in the name is
  // caught below as a disallowed character.
  if (name.size() >= 2 && name[1] == ':' && is_ascii_alpha(static_cast<unsigned char>(name[0])))
    return refuse("names a drive");
  std::vector<std::string> parts;
  size_t begin = 0;
  // Splits on '/' and '\'. The loop runs while begin is at most the size, so a final part with no
  // separator after it is still seen; after that part begin is size + 1 and the loop ends.
  while (begin <= name.size()) {
    size_t end = name.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(begin, end - begin);
    begin = end + 1;
    // For "dir/" the last part is empty and ends at the name's end, so it is taken as a folder
    // marker. "a//b" has an empty part in the middle and is refused.
    if (part.empty()) {
      if (end == name.size()) break;  // a trailing separator marks a folder
      return refuse("has an empty path component");
    }
    if (part == "..") return refuse("leaves the extraction folder");
    // A "." part adds nothing, so "./a.exe" gives just a.exe.
    if (part == ".") continue;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c))
        return refuse("holds a character that is not allowed in file names");
    // Windows drops a trailing space or dot from a name, so such a component could reach a
    // different file than its name says.
    if (part.back() == ' ' || part.back() == '.') return refuse("has a component ending in a space or dot");
    if (reserved_windows_name(part)) return refuse("names a device");
    parts.emplace_back(part);
  }
  // A name made only of "." parts, such as "." or "./", would target the extraction folder itself.
  if (parts.empty()) return refuse("names the extraction folder itself");
  return parts;
}

namespace {

// What one extraction made, newest last; removed again when it fails.
class Made {
 public:
  explicit Made(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Made() {
    if (kept_) return;
    std::error_code ec;
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) std::filesystem::remove(*it, ec);
  }
  // Called only after every entry is written; without it the destructor undoes the extraction.
  void keep() { kept_ = true; }

  // Makes the folders from the extraction folder down to `target`.
  Result<void> folders(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    // Walks down from the extraction folder one component at a time, recording only the folders
    // this call creates. Folders that already existed are left alone on failure.
    fs::path at = folder_;
    for (const auto& part : target.lexically_relative(folder_)) {
      at /= part;
      std::error_code ec;
      if (fs::create_directory(at, ec)) {
        paths_.push_back(at);
      } else if (ec || !fs::is_directory(fs::symlink_status(at, ec))) {
        return ec ? io_error(ec) : Error{"invalid Zip archive: `" + to_text(at) + "` collides with a file"};
      }
    }
    return {};
  }
  void file(const std::filesystem::path& path) { paths_.push_back(path); }

  static Error io_error(const std::error_code& ec) { return Error{"i/o error: " + os_error_text(ec)}; }
  std::string to_text(const std::filesystem::path& path) const {
    auto u8 = path.lexically_relative(folder_).generic_u8string();
    return std::string(u8.begin(), u8.end());
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> paths_;
  bool kept_ = false;
};

}  // namespace

Result<void> extract_to(const Archive& archive, const std::filesystem::path& folder, uint64_t max_total_bytes) {
  namespace fs = std::filesystem;
  struct Planned {
    const Entry* entry;
    fs::path target;
  };
  std::vector<Planned> plan;
  uint64_t total = 0;
  // First pass: nothing is written until every entry has passed the kind and name checks and the
  // recorded sizes have been summed.
  for (const Entry& e : archive.entries()) {
    if (e.kind == EntryKind::Link) return invalid("entry `" + e.name + "` is a link");
    if (e.kind == EntryKind::Other) return invalid("entry `" + e.name + "` is not a regular file or folder");
    auto parts = safe_relative_parts(e.name);
    if (!parts) return parts.error();
    fs::path target = folder;
    for (const auto& p : *parts) target /= utf8_path(p);
    plan.push_back({&e, std::move(target)});
    // read later holds each entry to its own recorded size, so this total bounds what is written.
    // With 1 + 4194304 bytes recorded, a limit of 4194305 passes and 4194304 fails.
    total += e.uncompressed_size;
  }
  if (total > max_total_bytes)
    return unsupported("the entries hold " + std::to_string(total) + " bytes, more than the limit of " +
                       std::to_string(max_total_bytes) + " bytes for one extraction");

  // Declared after the checks, so a refusal in the first pass leaves nothing to undo.
  Made made(folder);
  for (const Planned& planned : plan) {
    const Entry* entry = planned.entry;
    const fs::path& target = planned.target;
    if (entry->kind == EntryKind::Directory) {
      if (auto r = made.folders(target); !r) return r;
      continue;
    }
    // A file needs only its parent folders made; for a folder entry the target itself is made.
    if (auto r = made.folders(target.parent_path()); !r) return r;
    // A file or folder of that name from an earlier entry is not replaced.
    std::error_code ec;
    // symlink_status sees a file, folder or link left by an earlier entry without following it.
    if (fs::exists(fs::symlink_status(target, ec)))
      return invalid("entry `" + entry->name + "` collides with an earlier entry");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"i/o error: cannot create " + entry->name};
    // Recorded before writing, so a partly written file is removed if the read below fails.
    made.file(target);
    auto r = archive.read(*entry, [&](std::span<const uint8_t> piece) -> Result<void> {
      out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
      if (!out) return Error{"i/o error: cannot write " + entry->name};
      return {};
    });
    if (!r) return r;
    // Closing flushes the stream, so some write failures show only here.
    out.close();
    if (!out) return Error{"i/o error: cannot write " + entry->name};
  }
  made.keep();
  return {};
}

}  // namespace skelvane::zip
