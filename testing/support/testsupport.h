// Small helpers shared by the unit tests of both builds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace skelvane::testing {

// Path of a file under the shared test data (web-platform-tests, semver).
std::string testdata_path(std::string_view relative);
// Path of a file in the source tree.
std::string source_path(std::string_view relative);
// Whole file as bytes; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);
// Resets the mark of this process's peak resident memory where the system
// can (Linux); false elsewhere and under the address sanitizer, where a
// test of peak memory is skipped.
bool reset_peak_memory();
// This process's resident memory now and at its peak since the last reset,
// in bytes.
std::pair<size_t, size_t> resident_memory();
// True when a Windows test runs under Wine, to mark the known Wine gaps.
bool running_under_wine();
#ifdef _WIN32
// The system's message for an error code as Windows (or Wine) words it, with
// its trailing white space removed; read apart from the client's own helpers.
std::string system_text(unsigned long code);
#endif

}  // namespace skelvane::testing
