/*
 * Builds scope values and converts them to and from JSON. Floats are kept finite, members are
 * inserted with the replaced value handed back, and conversion recurses through lists and objects
 * in both directions. Reading a JSON object goes through add_scope_member, so its members land in
 * the Object map's byte order of names, and to_json later writes them back in that order.
 */
#include "config/scope.h"

#include <cmath>

namespace skelvane::config {

// Infinity and NaN give Null, so a Float never holds them; for example, floating(1.0 / 0.0) has
// Kind::Null.
ScopeValue ScopeValue::floating(double d) { return std::isfinite(d) ? ScopeValue(d) : ScopeValue(); }

// One lookup picks the path. A new name is emplaced and none comes back. An existing name has its
// value moved out before being overwritten, so adding "url" twice returns the first string.
std::optional<ScopeValue> add_scope_member(ScopeValue::Object& object, std::string name, ScopeValue value) {
  auto it = object.find(name);
  if (it == object.end()) {
    object.emplace(std::move(name), std::move(value));
    return std::nullopt;
  }
  ScopeValue earlier = std::move(it->second);
  it->second = std::move(value);
  return earlier;
}

Json to_json(const ScopeValue& value) {
  switch (value.kind()) {
    case ScopeValue::Kind::Null: return Json(nullptr);
    case ScopeValue::Kind::Bool: return Json(value.as_bool());
    case ScopeValue::Kind::Int: return Json(value.as_int());
    case ScopeValue::Kind::Float: return Json(value.as_float());
    case ScopeValue::Kind::String: return Json(value.as_string());
    case ScopeValue::Kind::List: {
      Json out = Json::array();
      for (const auto& item : value.as_list()) out.push_back(to_json(item));
      return out;
    }
    case ScopeValue::Kind::Object: {
      Json out = Json::object();
      for (const auto& [name, member] : value.as_object()) out[name] = to_json(member);
      return out;
    }
  }
  // kind() is the variant index, and every index has a case above, so this line only keeps every
  // path returning a value, using the same null as Kind::Null.
  return Json(nullptr);
}

ScopeValue scope_value_from_json(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean: return ScopeValue::boolean(json.get<bool>());
    case Json::value_t::number_integer: return ScopeValue::integer(json.get<int64_t>());
    // Unsigned numbers up to INT64_MAX become Int. Larger ones, such as 2^63, go through double
    // and become Float, which keeps their size but can drop low digits.
    case Json::value_t::number_unsigned:
      if (json.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return ScopeValue::integer(static_cast<int64_t>(json.get<uint64_t>()));
      return ScopeValue::floating(json.get<double>());
    case Json::value_t::number_float: return ScopeValue::floating(json.get<double>());
    case Json::value_t::string: return ScopeValue::string(json.get<std::string>());
    case Json::value_t::array: {
      ScopeValue::List list;
      list.reserve(json.size());
      for (const auto& item : json) list.push_back(scope_value_from_json(item));
      return ScopeValue::list(std::move(list));
    }
    case Json::value_t::object: {
      ScopeValue::Object object;
      for (auto it = json.begin(); it != json.end(); ++it)
        add_scope_member(object, it.key(), scope_value_from_json(it.value()));
      return ScopeValue::object(std::move(object));
    }
    // JSON null and any type not listed above give Null.
    default: return ScopeValue();
  }
}

ScopeValue url_scope_object(std::string url) {
  ScopeValue::Object object;
  add_scope_member(object, "url", ScopeValue::string(std::move(url)));  // nothing to replace
  return ScopeValue::object(std::move(object));
}

}  // namespace skelvane::config
