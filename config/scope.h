// Scope values: the JSON-like data that scopes are made of, and the scope
// record with its allow and deny lists. Commands convert them into an entry
// type of their own when a call needs them.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "config/json.h"
#include "platform/common/result.h"

namespace skelvane::config {

class ScopeValue {
 public:
  using List = std::vector<ScopeValue>;
  // Members in byte order of their names, each name once.
  using Object = std::map<std::string, ScopeValue, std::less<>>;
  enum class Kind { Null, Bool, Int, Float, String, List, Object };

  ScopeValue() = default;  // Null
  static ScopeValue boolean(bool b) { return ScopeValue(b); }
  static ScopeValue integer(int64_t i) { return ScopeValue(i); }
  // A float is always finite; a non-finite value becomes Null.
  static ScopeValue floating(double d);
  static ScopeValue string(std::string s) { return ScopeValue(std::move(s)); }
  static ScopeValue list(List l) { return ScopeValue(std::move(l)); }
  static ScopeValue object(Object o = {}) { return ScopeValue(std::move(o)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Float; }
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const List& as_list() const { return std::get<List>(v_); }
  List& as_list() { return std::get<List>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  friend bool operator==(const ScopeValue&, const ScopeValue&) = default;

 private:
  template <class T>
  explicit ScopeValue(T v) : v_(std::in_place_type<T>, std::move(v)) {}
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Object> v_;
};

// Adds (or replaces) a member; gives back the value stored under `name`
// before, or none.
std::optional<ScopeValue> add_scope_member(ScopeValue::Object& object, std::string name, ScopeValue value);

// The value's JSON form, member for member and element for element.
Json to_json(const ScopeValue& value);
// The value of a JSON text's form (numbers that fit int64 become Int).
ScopeValue scope_value_from_json(const Json& json);

// {"url": text}: the one form this client's scopes hold.
ScopeValue url_scope_object(std::string url);

struct ScopeRule {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  friend bool operator==(const ScopeRule&, const ScopeRule&) = default;
};

// A scope entry type: a command's record into which one scope value converts,
// from the value's JSON form; the error text is the command's own.
template <class E>
concept ScopeEntry = requires(const Json& value) {
  { E::from_scope_value(value) } -> std::same_as<Result<E>>;
};

// One scope converted into one entry type. Entries are shared between the
// cache and every call that receives them; they never change.
template <class E>
struct TypedScope {
  std::vector<std::shared_ptr<const E>> allow;
  std::vector<std::shared_ptr<const E>> deny;
};

// Converted forms of one scope, at most one per entry type
// (a std::shared_ptr<const TypedScope<E>> under typeid(E)).
using ScopeStore = std::map<std::type_index, std::shared_ptr<const void>>;

// Converts every allow value, then every deny value, in order; the first
// failure gives E's error text.
template <ScopeEntry E>
Result<TypedScope<E>> convert_scope(const ScopeRule& rule) {
  TypedScope<E> out;
  auto convert = [](const std::vector<ScopeValue>& values,
                    std::vector<std::shared_ptr<const E>>& into) -> Result<void> {
    into.reserve(values.size());
    for (const ScopeValue& value : values) {
      Result<E> entry = E::from_scope_value(to_json(value));
      if (!entry.ok()) return entry.error();
      into.push_back(std::make_shared<const E>(std::move(entry).value()));
    }
    return {};
  };
  if (auto r = convert(rule.allow, out.allow); !r.ok()) return r.error();
  if (auto r = convert(rule.deny, out.deny); !r.ok()) return r.error();
  return out;
}

// The command's allowed (or denied) entries: the command scope's, then the
// global scope's; duplicates stay.
template <class E>
std::vector<std::shared_ptr<const E>> join_scope_lists(const std::vector<std::shared_ptr<const E>>& command,
                                                       const std::vector<std::shared_ptr<const E>>& global) {
  std::vector<std::shared_ptr<const E>> out;
  out.reserve(command.size() + global.size());
  out.insert(out.end(), command.begin(), command.end());
  out.insert(out.end(), global.begin(), global.end());
  return out;
}

}  // namespace skelvane::config
