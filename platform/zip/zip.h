// A small reader for ZIP archives held in memory: the central directory,
// stored and deflated entries, and a careful extraction into one folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/common/limits.h"
#include "platform/common/result.h"

namespace skelvane::zip {

enum class EntryKind { File, Directory, Link, Other };

struct Entry {
  std::string name;  // as stored, '/' separated
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  EntryKind kind = EntryKind::File;
};

// Receives the uncompressed bytes of an entry piece by piece.
using Sink = std::function<Result<void>(std::span<const uint8_t>)>;

// Reads the central directory of an archive. The archive's bytes must outlive
// the returned object: entries are read from them in place. Entries whose
// bytes overlap are refused here, so no byte can be inflated twice.
class Archive {
 public:
  static Result<Archive> open(std::span<const uint8_t> data);

  const std::vector<Entry>& entries() const { return entries_; }
  // Index of the entry with exactly this name, or the reader's not-found error.
  Result<size_t> find(std::string_view name) const;
  // Streams one entry, checking its size and CRC-32.
  Result<void> read(const Entry& entry, const Sink& sink) const;
  Result<std::vector<uint8_t>> read(const Entry& entry) const;

 private:
  // The entry's stored bytes, after its local header.
  Result<std::span<const uint8_t>> data_of(const Entry& entry) const;

  std::span<const uint8_t> data_;
  std::vector<Entry> entries_;
};

// Whether an entry name stays inside the extraction folder on every system:
// relative, no drive letter, no "." or ".." component, no characters that
// Windows reads as stream or device syntax. Returns the relative path parts.
Result<std::vector<std::string>> safe_relative_parts(std::string_view name);

// Extracts the regular files and folders of an archive into `folder`, which
// must exist. Every entry is checked before anything is written: one entry
// that is a link, has an absolute path, a drive letter or a ".." component,
// or entries whose recorded sizes add up to more than `max_total_bytes`, fail
// the whole extraction and nothing is written. Each entry is held to its
// recorded size while it is inflated. A file is never written over: a name
// met twice fails. On any failure what the extraction made is removed again.
Result<void> extract_to(const Archive& archive, const std::filesystem::path& folder,
                        uint64_t max_total_bytes = limits::kZipExtractedBytes);

}  // namespace skelvane::zip
