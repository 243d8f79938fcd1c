/*
 * Keeps page event listeners per web view label and event name, registers each one in its page by
 * script, and delivers emissions with one script per listening document. The event service's
 * listen, unlisten, emit and emit_to read their arguments from the call body and go through
 * EventHub. emit, emit_to and the window and drag helpers all reach deliver, each with a different
 * listener filter.
 */
#include "bridge/core/events.h"

#include <algorithm>
#include <optional>

#include "bridge/core/operations.h"
#include "bridge/core/scripts.h"
#include "bridge/core/wire_names.h"
#include "platform/common/name_rule.h"

namespace skelvane::bridge {

namespace {

const char* kind_name(ListenerTarget::Kind k) {
  switch (k) {
    case ListenerTarget::Kind::Any: return "Any";
    case ListenerTarget::Kind::AnyLabel: return "AnyLabel";
    case ListenerTarget::Kind::App: return "App";
    case ListenerTarget::Kind::Window: return "Window";
    case ListenerTarget::Kind::Webview: return "Webview";
    case ListenerTarget::Kind::WebviewWindow: return "WebviewWindow";
  }
  return "Any";
}

}  // namespace

bool is_valid_event_name(std::string_view name) { return is_valid_name(name); }

std::string invalid_event_name_text(std::string_view name) {
  return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

Json ListenerTarget::to_json() const {
  Json j = {{"kind", kind_name(kind)}};
  // Any and App carry no label on the wire, matching the reader below, which accepts them without
  // one.
  if (kind != Kind::Any && kind != Kind::App) j["label"] = label;
  return j;
}

// A listener of kind Any hears everything. An emission to AnyLabel "main" reaches every non-App
// listener labelled "main". An emission to Window "main" reaches Window "main" and AnyLabel "main"
// listeners but not Webview "main".
bool listener_matches_target(const ListenerTarget& emitted, const ListenerTarget& listener) {
  using K = ListenerTarget::Kind;
  if (listener.kind == K::Any) return true;
  switch (emitted.kind) {
    case K::Any: return true;
    case K::App: return listener.kind == K::App;
    case K::AnyLabel: return listener.kind != K::App && listener.label == emitted.label;
    case K::Window:
    case K::Webview:
    case K::WebviewWindow:
      return (listener.kind == K::AnyLabel || listener.kind == emitted.kind) && listener.label == emitted.label;
  }
  return false;
}

Result<ListenerTarget> ArgumentType<ListenerTarget>::read(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "internally tagged enum EventTarget");
  auto kind = v.find("kind");
  if (kind == v.end()) return Error{"missing field `kind`"};
  if (!kind->is_string()) return invalid_type(*kind, "variant identifier");
  const std::string& k = kind->get_ref<const std::string&>();
  // Variant names compare case-sensitively; an unknown name gives the error listing all six.
  static constexpr std::pair<const char*, ListenerTarget::Kind> kinds[] = {
      {"Any", ListenerTarget::Kind::Any},         {"AnyLabel", ListenerTarget::Kind::AnyLabel},
      {"App", ListenerTarget::Kind::App},         {"Window", ListenerTarget::Kind::Window},
      {"Webview", ListenerTarget::Kind::Webview}, {"WebviewWindow", ListenerTarget::Kind::WebviewWindow}};
  for (const auto& [name, value] : kinds) {
    if (k != name) continue;
    ListenerTarget t{value, {}};
    // Any and App ignore a label field if one is given.
    if (value == ListenerTarget::Kind::Any || value == ListenerTarget::Kind::App) return t;
    auto label = v.find("label");
    if (label == v.end()) return Error{"missing field `label`"};
    // The label must be a JSON string; its read error is passed on unchanged.
    auto text = ArgumentType<std::string>::read(*label);
    if (!text.ok()) return text.error();
    t.label = std::move(text).value();
    return t;
  }
  return Error{"unknown variant `" + k +
               "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"};
}

Result<EventName> ArgumentType<EventName>::read(const Json& v) {
  auto text = ArgumentType<std::string>::read(v);
  if (!text.ok()) return text.error();
  if (!is_valid_event_name(*text)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  return EventName{std::move(text).value()};
}

Result<uint32_t> EventHub::listen(const WebViewInfo& caller, std::string_view document, const std::string& event,
                                  const ListenerTarget& target, uint32_t handler) {
  const uint32_t id = next_event_id();
  // The registration script runs before the table insert and outside the lock. If it fails, the
  // listener is not recorded and the error goes back to the caller.
  auto sent = host_.evaluate_in_document(caller, document,
                                         listener_registration_script(event, dump_json(target.to_json()), handler, id));
  if (!sent.ok()) return sent.error();
  std::lock_guard lock(mutex_);
  // The document tag lets deliver address the very document that registered the listener.
  table_[caller.label][event].insert(PageListener{id, target, std::string(document)});
  return id;
}

// The id is removed from every web view's set for this event, not only the caller's. Sets left
// empty are erased, so deliver skips that name.
void EventHub::unlisten(const std::string& event, uint32_t event_id) {
  std::lock_guard lock(mutex_);
  for (auto& [label, events] : table_) {
    auto it = events.find(event);
    if (it == events.end()) continue;
    std::erase_if(it->second, [&](const PageListener& l) { return l.id == event_id; });
    if (it->second.empty()) events.erase(it);
  }
}

Result<void> EventHub::deliver(std::string_view event, std::string_view payload_json, const Filter& filter) {
  // Web views first, then the listener table: the same order every emission uses.
  const auto webviews = host_.webviews();
  {
    // Scripts are evaluated while mutex_ is held, so listen and unlisten wait until delivery ends.
    // Only web views the host lists now are reached.
    std::lock_guard lock(mutex_);
    for (const auto& webview : webviews) {
      auto label = table_.find(webview.label);
      if (label == table_.end()) continue;
      auto listeners = label->second.find(event);
      if (listeners == label->second.end()) continue;
      // One script per document that listens; a web view holds more than
      // one only while an ended document's listeners are still recorded.
      std::map<std::string_view, std::vector<uint32_t>> by_document;
      for (const auto& l : listeners->second) {
        // The document entry is created before the filter runs, so a document whose listeners all
        // fail the filter still gets a script with an empty id list.
        auto& ids = by_document[l.document];
        if (!filter || filter(l.target)) ids.push_back(l.id);
      }
      for (const auto& [document, ids] : by_document) {
        // The first failed evaluation returns at once, and later documents and web views get
        // nothing.
        auto sent = host_.evaluate_in_document(webview, document, event_delivery_script(event, payload_json, ids));
        if (!sent.ok()) return sent.error();
      }
    }
  }
  return {};
}

Result<void> EventHub::emit(std::string_view event, std::string_view payload_json) {
  // deliver itself does not check the name; emit_window_event relies on its fixed prefix instead.
  if (!is_valid_event_name(event)) return Error{invalid_event_name_text(event)};
  return deliver(event, payload_json, nullptr);
}

Result<void> EventHub::emit_to(const ListenerTarget& target, std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return Error{invalid_event_name_text(event)};
  // No filter is needed here, because listener_matches_target accepts every listener for an Any
  // target.
  if (target.kind == ListenerTarget::Kind::Any) return deliver(event, payload_json, nullptr);
  return deliver(event, payload_json, [&](const ListenerTarget& l) { return listener_matches_target(target, l); });
}

Result<void> EventHub::emit_window_event(std::string_view window_label, std::string_view suffix,
                                         std::string_view payload_json) {
  const std::string event = std::string(names::kWindowEventPrefix) + std::string(suffix);
  return deliver(event, payload_json, [&](const ListenerTarget& l) {
    using K = ListenerTarget::Kind;
    // Unlike emit_to with a Window target, AnyLabel and Webview listeners of the same label are
    // left out.
    return l.kind == K::Any || ((l.kind == K::Window || l.kind == K::WebviewWindow) && l.label == window_label);
  });
}

Result<void> EventHub::emit_drag_event(std::string_view window_label, bool webviews_carry_window_label,
                                       std::string_view suffix, std::string_view payload_json) {
  // When web views carry the window label, an AnyLabel target also reaches Webview and AnyLabel
  // listeners under it; otherwise only window kinds hear the event.
  if (!webviews_carry_window_label) return emit_window_event(window_label, suffix, payload_json);
  return emit_to(ListenerTarget::any_label(std::string(window_label)),
                 std::string(names::kWindowEventPrefix) + std::string(suffix), payload_json);
}

bool EventHub::close_requested_is_handled(std::string_view window_label) const {
  const std::string event = std::string(names::kWindowEventPrefix) + "close-requested";
  std::lock_guard lock(mutex_);
  for (const auto& [label, events] : table_) {
    auto it = events.find(event);
    if (it == events.end()) continue;
    // Every web view's listeners are searched. Any listeners do not count as handling the close
    // request.
    for (const auto& l : it->second) {
      using K = ListenerTarget::Kind;
      if ((l.target.kind == K::Window || l.target.kind == K::WebviewWindow) && l.target.label == window_label)
        return true;
    }
  }
  return false;
}

// Only the native record goes; no script is sent to the page.
void EventHub::remove_webview(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(label);
  if (it != table_.end()) table_.erase(it);
}

std::vector<uint32_t> EventHub::listener_ids(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> out;
  auto it = table_.find(label);
  if (it == table_.end()) return out;
  auto ev = it->second.find(event);
  if (ev == it->second.end()) return out;
  for (const auto& l : ev->second) out.push_back(l.id);
  return out;
}

// ---- the event service -------------------------------------------------------

Service make_event_service(EventHub& hub) {
  OperationTable table;
  table.add("listen", [&hub](PageCall& call) -> Result<Json> {
    // The routed operation name is used in argument error texts and to tell emit_to from emit.
    const std::string& op = call.cmd;
    auto event = read_argument<EventName>(op, "event", call.body);
    if (!event.ok()) return event.error();
    auto target = read_argument<ListenerTarget>(op, "target", call.body);
    if (!target.ok()) return target.error();
    auto handler = read_argument<uint32_t>(op, "handler", call.body);
    if (!handler.ok()) return handler.error();
    // The listener is bound to the calling web view and document, whatever target it names.
    auto id = hub.listen(call.webview, call.document, event->value, *target, *handler);
    if (!id.ok()) return id.error();
    return Json(*id);
  });
  table.add("unlisten", [&hub](PageCall& call) -> Result<Json> {
    const std::string& op = call.cmd;
    auto event = read_argument<EventName>(op, "event", call.body);
    if (!event.ok()) return event.error();
    auto id = read_argument<uint32_t>(op, "eventId", call.body);
    if (!id.ok()) return id.error();
    // Unknown ids are ignored, and the answer is always null.
    hub.unlisten(event->value, *id);
    return Json(nullptr);
  });
  // emit goes to every listener of the name, emit_to to the target's.
  auto emit = [&hub](PageCall& call) -> Result<Json> {
    const std::string& op = call.cmd;
    std::optional<ListenerTarget> target;
    if (op == "emit_to") {
      auto t = read_argument<ListenerTarget>(op, "target", call.body);
      if (!t.ok()) return t.error();
      target = std::move(t).value();
    }
    auto event = read_argument<EventName>(op, "event", call.body);
    if (!event.ok()) return event.error();
    auto payload = read_optional_argument<Json>(op, "payload", call.body);
    if (!payload.ok()) return payload.error();
    // A missing payload is sent as the JSON text null.
    const std::string text = payload->has_value() ? dump_json(**payload) : "null";
    return as_json(target ? hub.emit_to(*target, event->value, text) : hub.emit(event->value, text));
  };
  table.add("emit", emit).add("emit_to", emit);

  Service s;
  s.name = "event";
  s.page_script = event_service_script();
  s.handler = std::move(table).into_handler();
  return s;
}

}  // namespace skelvane::bridge
