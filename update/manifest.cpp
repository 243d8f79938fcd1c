/*
 * Reads the update server's JSON manifest and chooses the download entry for this client.
 * read_manifest checks the version, notes, RFC 3339 pub_date and either a platforms map or one
 * top-level url and signature. select_update_platform then applies is_update and picks the entry
 * by explicit target or by the fallback keys. The rest of the file builds the request side:
 * endpoint_url fills placeholders in the endpoint, build_header_list validates and merges headers,
 * and update_check_reply shapes the answer.
 */
#include "update/manifest.h"

#include <cstdio>

#include "platform/common/ascii.h"
#include "platform/http/http_text.h"

namespace skelvane::update {
namespace {

// Needs exactly n decimal digits starting at at; short input or any non-digit fails. A partial
// value may be left in out.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 2000 is a leap year and 1900 is not, so February 1900 has 28 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Describes the value as it appears in error messages; booleans, strings and numbers include their
// JSON text.
std::string type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number " + v.dump();
  }
}

Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return Error{"invalid type: " + type_name(v) + ", expected " + std::string(expected)};
}

// A member that is a text, or absent or null.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // Absent and null both give an empty optional; any other non-string is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return invalid_type(*it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<url::Url> parse_download_url(const std::string& text) {
  auto u = url::parse(text);
  if (!u) return Error{u.message()};
  return std::move(*u);
}

Result<PlatformEntry> read_platform_entry(const nlohmann::json& value) {
  // The message names the expected shape only for error text.
  if (!value.is_object()) return invalid_type(value, "struct UpdatePlatformEntry");
  auto u = value.find("url");
  if (u == value.end()) return Error{"missing field `url`"};
  if (!u->is_string()) return invalid_type(*u, "a string");
  auto s = value.find("signature");
  if (s == value.end()) return Error{"missing field `signature`"};
  if (!s->is_string()) return invalid_type(*s, "a string");
  // The url and signature must both be present strings before the URL is parsed.
  auto parsed = parse_download_url(u->get<std::string>());
  if (!parsed) return parsed.error();
  return PlatformEntry{std::move(*parsed), s->get<std::string>()};
}

}  // namespace

// Fields sit at fixed positions, as in 2024-01-31T08:05:09Z, with each range checked as soon as it
// is read.
Result<DateTime> parse_rfc3339(std::string_view s) {
  DateTime d;
  int year = 0;
  auto bad = [&](std::string_view what) {
    return Error{"the " + std::string(what) + " component could not be parsed"};
  };
  if (!digits(s, 0, 4, year)) return bad("year");
  d.year = year;
  if (s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, d.month)) return bad("month");
  if (d.month < 1 || d.month > 12) return Error{"the month component is out of range"};
  if (s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, d.day)) return bad("day");
  // The day is checked against its own month, so a February 29 passes only in a leap year.
  if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return Error{"the day component is out of range"};
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return Error{"a character literal was not valid"};
  if (!digits(s, 11, 2, d.hour)) return bad("hour");
  if (d.hour > 23) return Error{"the hour component is out of range"};
  if (s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, d.minute)) return bad("minute");
  if (d.minute > 59) return Error{"the minute component is out of range"};
  if (s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, d.second)) return bad("second");
  // A seconds value of 60 is rejected.
  if (d.second > 59) return Error{"the second component is out of range"};
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t begin = at;
    uint64_t nanos = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Any number of fraction digits is accepted, but only the first nine are kept; .1234567891
      // gives 123456789 ns.
      if (at - begin < 9) nanos = nanos * 10 + uint64_t(s[at] - '0');
      ++at;
    }
    if (at == begin) return bad("subsecond");
    // Shorter fractions are scaled up to nanoseconds, so .5 gives 500000000.
    for (size_t n = at - begin; n < 9; ++n) nanos *= 10;
    d.nanosecond = uint32_t(nanos);
  }
  if (at >= s.size()) return bad("offset hour");
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh)) return bad("offset hour");
    if (oh > 23) return Error{"the offset hour component is out of range"};
    if (s.size() < at + 4 || s[at + 3] != ':' || !digits(s, at + 4, 2, om)) return bad("offset minute");
    if (om > 59) return Error{"the offset minute component is out of range"};
    // A sign of minus negates the offset, so -05:30 gives -19800 seconds.
    d.offset_seconds = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return bad("offset hour");
  }
  // Anything after the offset makes the text invalid.
  if (at != s.size()) return Error{"unexpected trailing characters; the end of input was expected"};
  return d;
}

Result<std::string> format_rfc3339(const DateTime& d) {
  // Years need four digits, and offsets must be whole minutes below one day in magnitude.
  if (d.year < 0 || d.year > 9999 || d.offset_seconds % 60 != 0 || d.offset_seconds <= -86400 ||
      d.offset_seconds >= 86400)
    return Error{"Failed to format date"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", int(d.year), d.month, d.day, d.hour, d.minute,
                d.second);
  std::string out = buf;
  if (d.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", unsigned(d.nanosecond));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (d.offset_seconds == 0) {
    // A zero offset prints as Z, and -19800 seconds prints as -05:30.
    out += 'Z';
  } else {
    const int abs = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", d.offset_seconds < 0 ? '-' : '+', abs / 3600, (abs / 60) % 60);
    out += buf;
  }
  return out;
}

Result<UpdateManifest> read_manifest(const nlohmann::json& value) {
  if (!value.is_object()) return invalid_type(value, "struct RemoteRelease");
  UpdateManifest m;
  const auto version_it = value.find("version");
  const auto name_it = value.find("name");
  // name stands in for version, but giving both is rejected.
  if (version_it != value.end() && name_it != value.end()) return Error{"duplicate field `version`"};
  const auto v = version_it != value.end() ? version_it : name_it;
  if (v == value.end()) return Error{"missing field `version`"};
  if (!v->is_string()) return invalid_type(*v, "a string");
  std::string_view text = v->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = semver::parse(text);
  if (!parsed) return Error{parsed.message()};
  m.version = std::move(*parsed);

  auto notes = optional_text(value, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(*notes);
  auto date = optional_text(value, "pub_date");
  if (!date) return date.error();
  if (*date) {
    auto d = parse_rfc3339(**date);
    // The date error is wrapped so it names the field.
    if (!d) return Error{"invalid value for `pub_date`: " + d.message()};
    m.pub_date = *d;
  }

  auto platforms = value.find("platforms");
  // A non-null platforms map takes precedence, and the manifest returns without reading any
  // top-level url or signature; exactly one of platforms and dynamic_entry is set on success.
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map");
    std::map<std::string, PlatformEntry> entries;
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      auto entry = read_platform_entry(it.value());
      if (!entry) return entry.error();
      entries.emplace(it.key(), std::move(*entry));
    }
    m.platforms = std::move(entries);
    return m;
  }
  auto u = optional_text(value, "url");
  if (!u) return u.error();
  // Without platforms, the top-level url and signature are both required.
  if (!*u) return Error{"the `url` field was not set on the updater response"};
  auto s = optional_text(value, "signature");
  if (!s) return s.error();
  if (!*s) return Error{"the `signature` field was not set on the updater response"};
  auto parsed_url = parse_download_url(**u);
  if (!parsed_url) return parsed_url.error();
  m.dynamic_entry = PlatformEntry{std::move(*parsed_url), std::move(**s)};
  return m;
}

bool is_update(const semver::Version& release, const semver::Version& current, bool allow_downgrades) {
  // Allowing downgrades counts any different version as an update, older ones included.
  if (allow_downgrades) return !(release == current);
  return semver::compare_with_build(release, current) > 0;
}

std::vector<std::string> fallback_platform_keys(std::string_view os, std::string_view arch,
                                                const std::optional<std::string>& installer_name) {
  std::vector<std::string> keys;
  const std::string base = std::string(os) + "-" + std::string(arch);
  // The more specific key comes first; with an installer name of nsis the order is
  // windows-x86_64-nsis, then windows-x86_64.
  if (installer_name) keys.push_back(base + "-" + *installer_name);
  keys.push_back(base);
  return keys;
}

Result<std::optional<PlatformEntry>> select_update_platform(const UpdateManifest& release,
                                                            const semver::Version& current,
                                                            const std::optional<std::string>& target,
                                                            bool allow_downgrades,
                                                            const std::optional<std::string>& installer_name) {
  // A release that is not an update gives an empty optional rather than an error.
  if (!is_update(release.version, current, allow_downgrades)) return std::optional<PlatformEntry>{};
  if (release.dynamic_entry) return std::optional<PlatformEntry>(*release.dynamic_entry);
  // read_manifest sets platforms whenever dynamic_entry is unset, so the dereference relies on a
  // manifest built by it.
  const auto& platforms = *release.platforms;
  // An explicit target must match a key exactly; no fallback is tried.
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end())
      return Error{"the platform `" + *target + "` was not found in the response `platforms` object"};
    return std::optional<PlatformEntry>(it->second);
  }
  // The fallback keys always use windows and x86_64, whatever the build.
  const auto keys = fallback_platform_keys("windows", "x86_64", installer_name);
  for (const auto& key : keys)
    if (auto it = platforms.find(key); it != platforms.end()) return std::optional<PlatformEntry>(it->second);
  std::string list = "[";
  // The error lists the keys tried, quoted and comma-separated, for example ["windows-x86_64"].
  for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Error{"None of the fallback platforms `" + list + "` were found in the response `platforms` object"};
}

std::string encode_version_text(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    // Controls, plus and bytes from 0x7F up become upper-case percent escapes, so 1.0.0+build
    // gives 1.0.0%2Bbuild; spaces and other printable characters stay.
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += char(c);
    }
  }
  return out;
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself holds the pattern is not
  // expanded again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}
}  // namespace

Result<url::Url> endpoint_url(std::string_view endpoint, std::string_view version_text, std::string_view target,
                              std::string_view arch, const std::optional<std::string>& installer_name) {
  std::string text(endpoint);
  // Without an installer name, the bundle_type placeholder becomes unknown.
  const std::string_view bundle = installer_name ? std::string_view(*installer_name) : std::string_view("unknown");
  // Percent-encoded placeholders are replaced before the literal ones, and a missing placeholder
  // is left alone; {{target}} and %7B%7Btarget%7D%7D both take the target.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version_text);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle);
  replace_all(text, "{{current_version}}", version_text);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle);
  auto u = url::parse(text);
  if (!u) return Error{u.message()};
  return std::move(*u);
}

Result<HeaderList> build_header_list(const std::vector<std::pair<std::string, std::string>>& pairs, bool replace) {
  HeaderList list;
  for (const auto& [name, value] : pairs) {
    if (!http::is_token(name)) return Error{"invalid HTTP header name"};
    if (!http::is_header_value(value)) return Error{"failed to parse header value"};
    // Names are stored lower-case, so Accept and accept count as the same header.
    std::string key = ascii_lower(name);
    if (replace) {
      // The last pair of a name wins, at the place of the first.
      bool found = false;
      for (auto it = list.begin(); it != list.end();) {
        if (it->first != key) {
          ++it;
        } else if (!found) {
          it->second = value;
          found = true;
          ++it;
        } else {
          // Later copies of the name are erased, so at most one entry per name remains.
          it = list.erase(it);
        }
      }
      if (found) continue;
    }
    list.emplace_back(std::move(key), value);
  }
  return list;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  // Matches build_header_list's lower-case keys, so the lookup ignores case.
  const std::string key = ascii_lower(name);
  for (const auto& h : headers)
    if (h.first == key) return true;
  return false;
}

nlohmann::ordered_json update_check_reply(uint32_t rid, std::string_view current_version, std::string_view version,
                                          const std::optional<std::string>& date,
                                          const std::optional<std::string>& body, const nlohmann::json& raw) {
  // ordered_json keeps the keys in the order they are set here.
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["rid"] = rid;
  reply["currentVersion"] = current_version;
  reply["version"] = version;
  // A missing date or body becomes JSON null, not an absent key.
  reply["date"] = date ? nlohmann::ordered_json(*date) : nlohmann::ordered_json(nullptr);
  reply["body"] = body ? nlohmann::ordered_json(*body) : nlohmann::ordered_json(nullptr);
  // The raw manifest is copied into the ordered type by printing it and parsing it again.
  reply["rawJson"] = nlohmann::ordered_json::parse(raw.dump());
  return reply;
}

}  // namespace skelvane::update
