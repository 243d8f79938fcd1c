#include "platform/json/reader.h"

#include <vector>

namespace skelvane::json {

namespace {

// Builds the value as nlohmann's own DOM reader does, with the depth and
// value tests at each value and the observer told of each step. Returning
// false ends the read.
template <class Json>
class Builder {
 public:
  Builder(const Limits& limits, Observer* observer) : limits_(limits), observer_(observer) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(typename Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t&) { return scalar(v); }
  bool string(typename Json::string_t& v) { return scalar(std::move(v)); }
  bool binary(typename Json::binary_t& v) { return scalar(std::move(v)); }

  bool start_object(size_t) { return open(false); }
  bool start_array(size_t) { return open(true); }
  bool key(typename Json::string_t& name) {
    if (observer_ && !stop(observer_->key(name))) return false;
    if (skipped_ == 0) member_ = &(*stack_.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = reader_message(e.what());
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool stop(std::optional<std::string> text) {
    if (!text) return true;
    error_ = std::move(*text);
    return false;
  }

  template <class V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->emplace_back(std::forward<V>(v));
      return &top->back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }

  bool count() {
    if (++values_ <= limits_.max_values) return true;
    error_ = "JSON holds more than " + std::to_string(limits_.max_values) + " values";
    return false;
  }

  template <class V>
  bool scalar(V&& v) {
    if (!count()) return false;
    if (observer_ && !stop(observer_->value())) return false;
    if (skipped_ == 0) place(std::forward<V>(v));
    return true;
  }

  bool open(bool array) {
    if (depth_ >= limits_.max_depth) {
      error_ = "JSON nested deeper than " + std::to_string(limits_.max_depth) + " levels";
      return false;
    }
    if (!count()) return false;
    if (++containers_ > limits_.max_containers) {
      error_ = "JSON holds more than " + std::to_string(limits_.max_containers) + " objects and arrays";
      return false;
    }
    ++depth_;
    if (observer_ && !stop(observer_->open(array, depth_))) return false;
    if (skipped_ > 0) {
      ++skipped_;
    } else {
      stack_.push_back(place(array ? Json::array() : Json::object()));
      if (observer_ && !observer_->keep()) skipped_ = 1;
    }
    return true;
  }

  bool close() {
    if (observer_ && !stop(observer_->close())) return false;
    --depth_;
    if (skipped_ > 0) --skipped_;
    if (skipped_ == 0) stack_.pop_back();
    return true;
  }

  const Limits& limits_;
  Observer* observer_;
  Json root_;
  std::vector<Json*> stack_;  // the open values that are built
  Json* member_ = nullptr;
  size_t depth_ = 0;
  size_t values_ = 0;
  size_t containers_ = 0;
  size_t skipped_ = 0;  // levels open inside a value kept empty
  std::string error_;
};

template <class Json>
Result<Json> read_as(std::string_view text, const Limits& limits, Observer* observer) {
  if (text.size() > limits.max_bytes) return Error{too_long_message(text.size(), limits.max_bytes)};
  Builder<Json> builder(limits, observer);
  bool done = false;
  try {
    done = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {  // allocation failures and the like
    return Error{reader_message(e.what())};
  }
  if (!done) return Error{builder.error().empty() ? "invalid JSON" : builder.error()};
  return std::move(builder.root());
}

}  // namespace

std::string too_long_message(size_t bytes, size_t limit, bool at_least) {
  return "JSON text of " + std::string(at_least ? "at least " : "") + std::to_string(bytes) +
         " bytes is longer than the limit of " + std::to_string(limit) + " bytes";
}

std::string reader_message(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

Result<void> check(std::string_view text, const Limits& limits) {
  class KeepNothing : public Observer {
   public:
    bool keep() override { return false; }
  } none;
  auto read = read_as<nlohmann::json>(text, limits, &none);
  if (!read.ok()) return read.error();
  return {};
}

Result<nlohmann::json> read(std::string_view text, const Limits& limits, Observer* observer) {
  return read_as<nlohmann::json>(text, limits, observer);
}

Result<nlohmann::ordered_json> read_ordered(std::string_view text, const Limits& limits, Observer* observer) {
  return read_as<nlohmann::ordered_json>(text, limits, observer);
}

}  // namespace skelvane::json
