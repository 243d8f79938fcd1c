/*
 * Wraps JSON parsing and field reading for the configuration readers. The parse callback tracks
 * member names per open object and aborts on a repeat by throwing a private type, which is turned
 * into an error like any parse exception. read_fields maps each member to a field index through
 * the accepted spellings and hands the value to a caller-supplied reader; the read_* helpers check
 * the kind and produce uniform error texts through invalid_type.
 */
#include "config/json.h"

#include <set>

namespace skelvane::config {

namespace {
struct DuplicateMember {
  std::string name;
};
}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  // A stack with one set per open object, so nested objects keep separate names: {"a":{"a":1}} is
  // accepted, but {"a":1,"a":2} is not.
  std::vector<std::set<std::string>> seen;  // member names per open object
  auto check = [&seen](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        // For a key event, `parsed` holds the member name; a failed insert means the name was
        // already given in this object.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          throw DuplicateMember{parsed.get<std::string>()};
        break;
      default: break;
    }
    // Returning true keeps every value, so the callback only watches for repeats and filters
    // nothing.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateMember& d) {
    return Error{"duplicate field `" + d.name + "`"};
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

Result<void> read_fields(const Json& object, std::span<const FieldForms> fields,
                         const std::function<Result<void>(size_t, const Json&)>& read) {
  if (!object.is_object()) return Error{"invalid type: expected an object, found " + std::string(json_kind(object))};
  // Records which fields were already seen, so a second spelling of the same field counts as a
  // repeat.
  std::vector<bool> given(fields.size(), false);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    size_t index = fields.size();
    // The loop stops at the first field whose own name or alternative spelling matches; empty
    // alternatives are unused slots and never match.
    for (size_t i = 0; i < fields.size() && index == fields.size(); ++i) {
      if (fields[i].name == key) index = i;
      for (std::string_view other : fields[i].also)
        if (!other.empty() && other == key) index = i;
    }
    // Members that name no field are skipped.
    if (index == fields.size()) continue;
    // The error uses the field's own name even when the member used another spelling.
    if (given[index]) return Error{"duplicate field `" + std::string(fields[index].name) + "`"};
    given[index] = true;
    if (auto r = read(index, it.value()); !r.ok()) return r;
  }
  return {};
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    // All three number representations read as "a number".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

Error invalid_type(std::string_view field, std::string_view expected, const Json& found) {
  return Error{"invalid type for `" + std::string(field) + "`: expected " + std::string(expected) + ", found " +
               std::string(json_kind(found))};
}

Result<bool> read_bool(const Json& value, std::string_view field) {
  if (!value.is_boolean()) return invalid_type(field, "a boolean", value);
  return value.get<bool>();
}

Result<double> read_number(const Json& value, std::string_view field) {
  if (!value.is_number()) return invalid_type(field, "a number", value);
  return value.get<double>();
}

Result<uint32_t> read_u32(const Json& value, std::string_view field) {
  // The JSON value may hold a non-negative number either as unsigned or as signed, so both are
  // range-checked; -1, 4294967296 and 1.5 are all refused.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= INT64_C(4294967295))
    return static_cast<uint32_t>(value.get<int64_t>());
  return invalid_type(field, "an unsigned 32-bit integer", value);
}

Result<std::string> read_string(const Json& value, std::string_view field) {
  if (!value.is_string()) return invalid_type(field, "a string", value);
  return value.get<std::string>();
}

// The error text for an item that is not a string reports the kind of the whole value.
Result<std::vector<std::string>> read_string_list(const Json& value, std::string_view field) {
  if (!value.is_array()) return invalid_type(field, "a list of strings", value);
  std::vector<std::string> out;
  // The capacity is known from the array size, so the push_back calls do not reallocate.
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return invalid_type(field, "a list of strings", value);
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace skelvane::config
