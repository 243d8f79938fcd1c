// The update manifest an endpoint returns, its reading rules and the pure
// steps of the check around it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/result.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"

namespace skelvane::update {

// A point in time as RFC 3339 writes it: local date and time plus offset.
struct DateTime {
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
Result<DateTime> parse_rfc3339(std::string_view text);
// "Failed to format date" for a year outside 0..9999 or an offset with seconds.
Result<std::string> format_rfc3339(const DateTime& value);

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;  // leading "v" removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Static form: entries by platform key. Dynamic form: the one entry.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> dynamic_entry;
};
Result<UpdateManifest> read_manifest(const nlohmann::json& value);

// Release newer than the client (or, with downgrades allowed, any other version).
bool is_update(const semver::Version& release, const semver::Version& current, bool allow_downgrades);

// The platform keys tried without a target, in order.
std::vector<std::string> fallback_platform_keys(std::string_view os, std::string_view arch,
                                                const std::optional<std::string>& installer_name);
// None when the release is no update; otherwise its entry, or the error texts.
Result<std::optional<PlatformEntry>> select_update_platform(const UpdateManifest& release,
                                                            const semver::Version& current,
                                                            const std::optional<std::string>& target,
                                                            bool allow_downgrades,
                                                            const std::optional<std::string>& installer_name);

// The client's version as it goes into an endpoint URL.
std::string encode_version_text(std::string_view version);
// The endpoint text with its placeholders replaced, parsed as a URL.
Result<url::Url> endpoint_url(std::string_view endpoint, std::string_view version_text, std::string_view target,
                              std::string_view arch, const std::optional<std::string>& installer_name);

// Request headers in order, names in lower case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// From the page's [name, value] pairs. `replace`: a later pair of a name
// replaces the earlier one (check); otherwise every pair is kept (download).
Result<HeaderList> build_header_list(const std::vector<std::pair<std::string, std::string>>& pairs, bool replace);
bool has_header(const HeaderList& headers, std::string_view name);

// The check's answer, members in their fixed order.
nlohmann::ordered_json update_check_reply(uint32_t rid, std::string_view current_version, std::string_view version,
                                          const std::optional<std::string>& date,
                                          const std::optional<std::string>& body, const nlohmann::json& raw);

}  // namespace skelvane::update
