// Keyed argument readers: one mechanism for every command, key and type.
// A failure is the argument error text:
//   invalid args `<key>` for command `<command>`: <reason>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/call.h"
#include "platform/common/result.h"

namespace skelvane::bridge {

// How a JSON value turns into an argument type. Each specialisation gives
// `static Result<T> read(const Json&)` whose error is the reason text.
template <class T>
struct ArgumentType;

// The type message parts: "invalid type: <found>, expected <expected>".
std::string describe_json_kind(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);

template <>
struct ArgumentType<std::string> {
  static Result<std::string> read(const Json& v);
};
template <>
struct ArgumentType<bool> {
  static Result<bool> read(const Json& v);
};
template <>
struct ArgumentType<uint32_t> {
  static Result<uint32_t> read(const Json& v);
};
template <>
struct ArgumentType<int32_t> {
  static Result<int32_t> read(const Json& v);
};
template <>
struct ArgumentType<uint64_t> {
  static Result<uint64_t> read(const Json& v);
};
template <>
struct ArgumentType<int64_t> {
  static Result<int64_t> read(const Json& v);
};
template <>
struct ArgumentType<double> {
  static Result<double> read(const Json& v);
};
template <>
struct ArgumentType<Json> {
  static Result<Json> read(const Json& v) { return v; }
};
template <class T>
struct ArgumentType<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = ArgumentType<T>::read(item);
      if (!r.ok()) return r.error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

namespace detail {
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
// The value under the key, nullptr when absent; an error for a bytes body.
Result<const Json*> lookup_argument(std::string_view command, std::string_view key, const CallBody& body);
}  // namespace detail

// A required argument: absent gives "command <c> missing required key <k>".
template <class T>
Result<T> read_argument(std::string_view command, std::string_view key, const CallBody& body) {
  auto found = detail::lookup_argument(command, key, body);
  if (!found.ok()) return found.error();
  if (!*found) {
    return Error{detail::argument_error(
        command, key, "command " + std::string(command) + " missing required key " + std::string(key))};
  }
  auto r = ArgumentType<T>::read(**found);
  if (!r.ok()) return Error{detail::argument_error(command, key, r.message())};
  return r;
}

// An optional argument: absent or null gives none.
template <class T>
Result<std::optional<T>> read_optional_argument(std::string_view command, std::string_view key, const CallBody& body) {
  auto found = detail::lookup_argument(command, key, body);
  if (!found.ok()) return found.error();
  if (!*found || (*found)->is_null()) return std::optional<T>{};
  auto r = ArgumentType<T>::read(**found);
  if (!r.ok()) return Error{detail::argument_error(command, key, r.message())};
  return std::optional<T>(std::move(r).value());
}

inline Result<std::optional<std::string>> read_optional_string_argument(std::string_view command, std::string_view key,
                                                                        const PageCall& call) {
  return read_optional_argument<std::string>(command, key, call.body);
}

}  // namespace skelvane::bridge
