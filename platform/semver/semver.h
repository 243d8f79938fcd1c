// Semantic Versioning 2.0.0 versions: parse, print and order.
//
// Major, minor and patch are unsigned 64-bit numbers; a larger number is a
// parse error. Pre-release numeric identifiers are compared by value at any
// length, so they carry no such limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::semver {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // "1.2.3-rc.1+build.5"; parse(v.to_string()) gives v back.
  std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// The whole text must be one version: no leading "v", no surrounding spaces.
Result<Version> parse(std::string_view text);

// Precedence: major, minor, patch numerically; a pre-release is lower than
// its release; pre-release identifiers one by one (numeric by value, below
// alphanumeric, alphanumeric in ASCII order, a shorter prefix first). Build
// metadata is ignored. Gives <0, 0 or >0.
int compare_precedence(const Version& a, const Version& b);

// Precedence first; versions equal in it are then ordered by their build
// metadata: none first, then identifier by identifier as for pre-release
// (numeric ones by value, then by their text when values tie: 01 < 1),
// a shorter prefix first. Zero exactly when a == b.
int compare_with_build(const Version& a, const Version& b);

}  // namespace skelvane::semver
