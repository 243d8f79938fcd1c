#include "platform/json/reader.h"

#include <optional>
#include <utility>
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
    if (skipped_ == 0) key_ = std::move(name);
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
    Json& member = (*top)[std::move(key_)];
    member = Json(std::forward<V>(v));
    return &member;
  }

  // Whether the value about to be read goes into the result.
  bool kept() { return skipped_ == 0 && (stack_.empty() || !observer_ || observer_->keep_next()); }

  bool count() {
    if (++values_ <= limits_.max_values) return true;
    error_ = "JSON holds more than " + std::to_string(limits_.max_values) + " values";
    return false;
  }

  template <class V>
  bool scalar(V&& v) {
    if (!count()) return false;
    const bool keep = kept();
    if (observer_ && !stop(observer_->value())) return false;
    if (keep) place(std::forward<V>(v));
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
    const bool keep = kept();
    if (observer_ && !stop(observer_->open(array, depth_))) return false;
    if (skipped_ > 0) {
      ++skipped_;
    } else if (!keep) {
      stack_.push_back(&left_out_);  // read to its end into nothing kept
      skipped_ = 1;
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
  std::vector<Json*> stack_;     // the open values that are built
  typename Json::string_t key_;  // of the member being read
  Json left_out_;                // stands on the stack for a container left out
  size_t depth_ = 0;
  size_t values_ = 0;
  size_t containers_ = 0;
  size_t skipped_ = 0;  // levels open inside a value kept empty
  std::string error_;
};

// The four hex digits at `at`, if there are four.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (char c : text.substr(at, 4)) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + unsigned(d);
  }
  return v;
}

// The engines that write page texts keep a lone surrogate half in a string
// (JSON.stringify writes it as an escape), and nlohmann refuses one. A text
// is read whole: each escaped half without its other half reads as U+FFFD.
// None when the text holds no such escape (it is then read as it stands).
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  size_t copied = 0;
  bool mended = false;
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      i += 2;  // another escape, whose second character is never a backslash of its own
      continue;
    }
    const std::optional<unsigned> unit = hex4(text, i + 2);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      i += 2;
      continue;
    }
    if (*unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
      const std::optional<unsigned> low = hex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        i += 12;  // a pair
        continue;
      }
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    i += 6;
    copied = i;
    mended = true;
  }
  if (!mended) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

template <class Json>
Result<Json> read_as(std::string_view text, const Limits& limits, Observer* observer) {
  if (text.size() > limits.max_bytes) return Error{too_long_message(text.size(), limits.max_bytes)};
  const std::optional<std::string> mended = mend_lone_surrogates(text);
  if (mended) text = *mended;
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
