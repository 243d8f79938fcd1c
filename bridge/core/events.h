// Events: page listeners by web view and event name, emissions to pages,
// window events and the close check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/args.h"
#include "bridge/core/host.h"
#include "bridge/core/services.h"

namespace skelvane::bridge {

struct ListenerTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // empty for Any and App

  static ListenerTarget any() { return {Kind::Any, {}}; }
  static ListenerTarget any_label(std::string l) { return {Kind::AnyLabel, std::move(l)}; }
  static ListenerTarget app() { return {Kind::App, {}}; }
  static ListenerTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
  static ListenerTarget webview(std::string l) { return {Kind::Webview, std::move(l)}; }
  static ListenerTarget webview_window(std::string l) { return {Kind::WebviewWindow, std::move(l)}; }

  Json to_json() const;
  bool operator==(const ListenerTarget&) const = default;
};

// Does a listener with target `listener` receive an emission to `emitted`?
bool listener_matches_target(const ListenerTarget& emitted, const ListenerTarget& listener);

// Unicode letters and numbers, "-", "/", ":" and "_"; the empty name is valid.
bool is_valid_event_name(std::string_view name);

// An event name as a call argument (validated by the reader).
struct EventName {
  std::string value;
};

template <>
struct ArgumentType<ListenerTarget> {
  static Result<ListenerTarget> read(const Json& v);
};
template <>
struct ArgumentType<EventName> {
  static Result<EventName> read(const Json& v);
};

class EventHub {
 public:
  explicit EventHub(BridgeHost& host) : host_(host) {}

  uint32_t next_event_id() { return counter_.fetch_add(1); }

  // Registers the listener in the calling document, then records it for
  // that document alone.
  Result<uint32_t> listen(const WebViewInfo& caller, std::string_view document, const std::string& event,
                          const ListenerTarget& target, uint32_t handler);
  void unlisten(const std::string& event, uint32_t event_id);

  // To every listener of the name in every web view (service and page emit).
  Result<void> emit(std::string_view event, std::string_view payload_json);
  Result<void> emit_to(const ListenerTarget& target, std::string_view event, std::string_view payload_json);

  // A window event "<prefix><suffix>" by the window rule.
  Result<void> emit_window_event(std::string_view window_label, std::string_view suffix, std::string_view payload_json);
  // drag-enter/over/drop/leave: emit_to AnyLabel(window) when every web view
  // of the window carries the window's own label, else the window rule.
  Result<void> emit_drag_event(std::string_view window_label, bool webviews_carry_window_label, std::string_view suffix,
                               std::string_view payload_json);
  // True when a listener for the close-requested event targets this window
  // (Window or WebviewWindow of its label): the close is then cancelled.
  bool close_requested_is_handled(std::string_view window_label) const;

  void remove_webview(std::string_view label);

  // Listener ids of a web view and event (tests).
  std::vector<uint32_t> listener_ids(std::string_view label, std::string_view event) const;

 private:
  using Filter = std::function<bool(const ListenerTarget&)>;
  Result<void> deliver(std::string_view event, std::string_view payload_json, const Filter& filter);

  struct PageListener {
    uint32_t id;
    ListenerTarget target;
    std::string document;
    bool operator<(const PageListener& o) const { return id < o.id; }
  };
  BridgeHost& host_;
  std::atomic<uint32_t> counter_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<PageListener>, std::less<>>, std::less<>> table_;
};

// Error of a service emission under an invalid name.
std::string invalid_event_name_text(std::string_view name);

// The shell's "event" service: listen, unlisten, emit and emit_to.
Service make_event_service(EventHub& hub);

}  // namespace skelvane::bridge
