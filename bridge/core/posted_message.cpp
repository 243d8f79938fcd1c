#include "bridge/core/posted_message.h"

#include <optional>
#include <set>

#include "bridge/core/args.h"
#include "bridge/core/documents.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"
#include "platform/http/http_text.h"
#include "platform/json/reader.h"

namespace skelvane::bridge {

namespace {

// Watches the structure while the message is read, to catch a member given
// twice outside the payload (the payload itself is any JSON value). Only the
// named members of the message are kept and watched, so a text refused for
// its head costs no more than a few of its values, however wide. Without
// `whole` the members' objects and arrays (the payload, the options) are read
// and checked but kept empty: that is all the key test and the admission
// need, and nothing a refused call sends is built.
class DuplicateWatch : public json::Observer {
 public:
  explicit DuplicateWatch(bool whole) : whole_(whole) {}

  bool keep() override { return whole_ || stack_.size() < 2; }

  // Of the message itself: its named members, or its first six elements.
  bool keep_next() override {
    if (stack_.size() != 1) return true;
    const Level& top = stack_.back();
    return top.array ? top.index < 6 : named(top.last_key);
  }

  std::optional<std::string> open(bool array, size_t) override {
    Level level;
    level.array = array;
    if (!stack_.empty()) {
      const Level& parent = stack_.back();
      level.in_payload = parent.in_payload || (stack_.size() == 1 && !parent.array && parent.last_key == "payload") ||
                         (stack_.size() == 1 && parent.array && parent.index == 3);
      level.watched = parent.watched && whole_ && !level.in_payload;
    }
    stack_.push_back(std::move(level));
    return std::nullopt;
  }
  std::optional<std::string> key(const std::string& name) override {
    Level& top = stack_.back();
    top.last_key = name;
    if (top.in_payload || !top.watched || (stack_.size() == 1 && !named(name))) return std::nullopt;
    if (!top.keys.insert(name).second) return "duplicate field `" + name + "`";
    return std::nullopt;
  }
  std::optional<std::string> close() override {
    if (stack_.size() == 1) elements_ = stack_.back().index;
    stack_.pop_back();
    advance();
    return std::nullopt;
  }
  std::optional<std::string> value() override {
    advance();
    return std::nullopt;
  }

  // The elements of a message written as an array.
  size_t elements() const { return elements_; }

 private:
  struct Level {
    bool array = false;
    bool in_payload = false;
    bool watched = true;  // its member names are checked for repeats
    std::set<std::string> keys;
    std::string last_key;
    size_t index = 0;
  };
  static bool named(std::string_view name) {
    for (std::string_view n :
         {std::string_view("cmd"), std::string_view("callback"), std::string_view("error"), std::string_view("payload"),
          std::string_view("options"), names::kInvokeKeyGlobal, names::kDocumentMember}) {
      if (name == n) return true;
    }
    return false;
  }
  void advance() {
    if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
  }
  bool whole_;
  std::vector<Level> stack_;
  size_t elements_ = 0;
};

}  // namespace

std::string posted_document(std::string_view text) {
  const std::string member = json_quote(names::kDocumentMember) + ":\"";
  if (text.size() < member.size() + 2 || text.substr(text.size() - 2) != "\"}") return {};
  const std::string_view body = text.substr(0, text.size() - 2);
  const size_t at = body.rfind(member);
  if (at == std::string_view::npos) return {};
  const std::string_view document = body.substr(at + member.size());
  return is_document_text(document) && document.find('"') == std::string_view::npos ? std::string(document)
                                                                                    : std::string();
}

Result<PostedMessage> read_posted_message(std::string_view text, bool whole) {
  DuplicateWatch watch(whole);
  auto read = json::read(text, {}, &watch);
  if (!read.ok()) return read.error();
  Json root = std::move(read).value();

  const Json* cmd = nullptr;
  const Json* callback = nullptr;
  const Json* error = nullptr;
  const Json* payload = nullptr;
  const Json* options = nullptr;
  const Json* key = nullptr;
  if (root.is_object()) {
    auto get = [&](std::string_view name) -> const Json* {
      auto it = root.find(name);
      return it == root.end() ? nullptr : &*it;
    };
    cmd = get("cmd");
    callback = get("callback");
    error = get("error");
    payload = get("payload");
    options = get("options");
    key = get(names::kInvokeKeyGlobal);
    for (auto [name, v] : {std::pair{"cmd", cmd},
                           {"callback", callback},
                           {"error", error},
                           {"payload", payload},
                           {names::kInvokeKeyGlobal.data(), key}}) {
      if (!v) return Error{"missing field `" + std::string(name) + "`"};
    }
  } else if (root.is_array()) {
    if (watch.elements() != 6) {
      return Error{"invalid length " + std::to_string(watch.elements()) + ", expected a call message with 6 elements"};
    }
    cmd = &root[0];
    callback = &root[1];
    error = &root[2];
    payload = &root[3];
    options = &root[4];
    key = &root[5];
  } else {
    return invalid_type(root, "a call message");
  }

  PostedMessage m;
  auto text_of = [](const Json& v) -> Result<std::string> { return ArgumentType<std::string>::read(v); };
  auto r_cmd = text_of(*cmd);
  if (!r_cmd.ok()) return r_cmd.error();
  m.cmd = std::move(r_cmd).value();
  auto r_cb = ArgumentType<uint32_t>::read(*callback);
  if (!r_cb.ok()) return r_cb.error();
  m.callback = *r_cb;
  auto r_err = ArgumentType<uint32_t>::read(*error);
  if (!r_err.ok()) return r_err.error();
  m.error = *r_err;
  m.payload = *payload;
  auto r_key = text_of(*key);
  if (!r_key.ok()) return r_key.error();
  m.key = std::move(r_key).value();
  // The sending half adds the document's text after the key; a message that
  // names it twice is malformed, so page code cannot put one of its own.
  if (root.is_object()) {
    if (auto d = root.find(names::kDocumentMember);
        d != root.end() && d->is_string() && is_document_text(d->get_ref<const std::string&>())) {
      m.document = d->get<std::string>();
    }
  }

  if (options && !options->is_null()) {
    if (!options->is_object()) return invalid_type(*options, "struct options");
    if (auto h = options->find("headers"); h != options->end() && !h->is_null()) {
      if (!h->is_object()) return invalid_type(*h, "a map");
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string()) return invalid_type(value, "a string");
        const std::string& v = value.get_ref<const std::string&>();
        if (!http::is_token(name) || !http::is_header_value(v))
          return Error{"invalid header `" + name + "` `" + v + "`"};
        m.headers.push_back({name, v});
      }
    }
    if (auto b = options->find("customProtocolIpcBlocked"); b != options->end() && !b->is_null()) {
      auto flag = ArgumentType<bool>::read(*b);
      if (!flag.ok()) return flag.error();
      m.blocked = *flag;
    }
  }
  return m;
}

}  // namespace skelvane::bridge
