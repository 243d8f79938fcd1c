/*
 * Turns JSON argument values into C++ types for the keyed readers, and builds the reason texts
 * their errors carry. Each reader first checks the JSON kind, giving "invalid type" on a mismatch;
 * integer readers then check the target's range, giving "invalid value". describe_json_kind
 * renders the offending value into both messages. lookup_argument finds the value under a key and
 * fails only for a bytes body, so the required and optional readers decide for themselves what a
 * missing key means.
 */
#include "bridge/core/args.h"

#include <limits>

#include "bridge/core/text.h"

namespace skelvane::bridge {

// Booleans, numbers and strings show their value; sequences and maps show only their kind. For
// example, 5 gives "integer `5`" and "a" gives "string " followed by the quoted text.
std::string describe_json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + json_quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error{"invalid type: " + describe_json_kind(found) + ", expected " + std::string(expected)};
}
Error invalid_value(const Json& found, std::string_view expected) {
  return Error{"invalid value: " + describe_json_kind(found) + ", expected " + std::string(expected)};
}

Result<std::string> ArgumentType<std::string>::read(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> ArgumentType<bool>::read(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// Example for u32: -1 is stored as a signed integer, fails the `i < 0` test and gives "invalid
// value: integer `-1`, expected u32". A floating value such as 1.5 is neither integer kind, so it
// falls through to "invalid type".
template <class T>
Result<T> read_integer(const Json& v, std::string_view expected) {
  // A non-negative integer may be held as unsigned, so it is compared with the target's maximum in
  // uint64. For i64, a value above INT64_MAX is refused here.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, expected);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return invalid_value(v, expected);
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, expected);
    } else {
      // Signed targets are compared with their bounds widened to int64, so i32 refuses 2147483648
      // and anything below -2147483648.
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, expected);
    }
    return static_cast<T>(i);
  }
  return invalid_type(v, expected);
}
}  // namespace

Result<uint32_t> ArgumentType<uint32_t>::read(const Json& v) { return read_integer<uint32_t>(v, "u32"); }
Result<int32_t> ArgumentType<int32_t>::read(const Json& v) { return read_integer<int32_t>(v, "i32"); }
Result<uint64_t> ArgumentType<uint64_t>::read(const Json& v) { return read_integer<uint64_t>(v, "u64"); }
Result<int64_t> ArgumentType<int64_t>::read(const Json& v) { return read_integer<int64_t>(v, "i64"); }

// Any number is accepted, integers included, and converted to double.
Result<double> ArgumentType<double>::read(const Json& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

namespace detail {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// Fails only for a bytes payload. Otherwise it returns a pointer into `body`, which is valid only
// while `body` lives, or nullptr for a missing key.
Result<const Json*> lookup_argument(std::string_view command, std::string_view key, const CallBody& body) {
  if (std::holds_alternative<Bytes>(body)) {
    return Error{argument_error(command, key,
                                "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                    " but the IPC call used a bytes payload")};
  }
  const Json& json = std::get<Json>(body);
  // A body that is not an object (array, null or scalar) counts as lacking every key, so a
  // required read reports "missing required key".
  if (!json.is_object()) return static_cast<const Json*>(nullptr);
  auto it = json.find(key);
  if (it == json.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

}  // namespace detail

}  // namespace skelvane::bridge
