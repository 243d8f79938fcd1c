// JSON reading as the configuration readers need it: member names in byte
// order (nlohmann's std::map keyed by std::string compares bytes as unsigned),
// each field at most once, and short error texts naming the field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/result.h"

namespace skelvane::config {

using Json = nlohmann::json;

// Parses JSON text; a member name given twice in one object is refused with
// "duplicate field `name`" (nlohmann itself would keep the last one).
Result<Json> parse_json_text(std::string_view text);

// The names under which a reader accepts one field: its own name first, then
// up to two other spellings.
struct FieldForms {
  std::string_view name;
  std::array<std::string_view, 2> also{};
};

// Walks the members of `object` and calls `read(index, value)` for each member
// that names a field of `fields` in any of its forms; other members are
// ignored. A field named twice (in one form or two) is refused with
// "duplicate field `name`", its own name. Stops at the first error.
Result<void> read_fields(const Json& object, std::span<const FieldForms> fields,
                         const std::function<Result<void>(size_t, const Json&)>& read);

// What a value is, for error texts: "null", "a boolean", "a number", ...
std::string_view json_kind(const Json& value);
Error invalid_type(std::string_view field, std::string_view expected, const Json& found);

Result<bool> read_bool(const Json& value, std::string_view field);
Result<double> read_number(const Json& value, std::string_view field);
Result<uint32_t> read_u32(const Json& value, std::string_view field);
Result<std::string> read_string(const Json& value, std::string_view field);
Result<std::vector<std::string>> read_string_list(const Json& value, std::string_view field);

}  // namespace skelvane::config
