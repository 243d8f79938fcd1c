// Every name that the page bridge puts into pages or onto the wire. The page
// scripts never spell these out themselves: they receive them from here when
// they are rendered, so a name is changed in this file alone.
#pragma once

#include <string_view>

namespace skelvane::bridge::names {

// Read-only window property holding the page API (invoke, runCallback, ...).
inline constexpr std::string_view bridge_global = "__SKELVANE_BRIDGE__";
// Read-only window property, true in every document of the client's web views.
inline constexpr std::string_view shell_presence_flag = "__SKELVANE__";
// Read-only window property holding unregisterListener.
inline constexpr std::string_view event_bridge_global = "__SKELVANE_EVENT_BRIDGE__";
// Member of bridge_global with the frozen pattern object.
inline constexpr std::string_view pattern_global = "__SKELVANE_PATTERN__";
// Member of a posted call message that carries the page-call key (and the
// name of the key's constant inside the bridge script's closure).
inline constexpr std::string_view invoke_key_global = "__SKELVANE_INVOKE_KEY__";
// Member of a posted call message, and request header of a protocol call,
// that names the calling document: a random text the sending half draws for
// each document it runs in. Scripts for that document run only there.
inline constexpr std::string_view document_member = "__SKELVANE_DOCUMENT__";
inline constexpr std::string_view document_header = "Skelvane-Document";
// Read-only window property of the sending half's world: a function of a
// document text, true only in that document (the sending half alone holds
// the text).
inline constexpr std::string_view document_gate = "__SKELVANE_DOCUMENT_GATE__";

// Request headers of a protocol call and the reply header.
inline constexpr std::string_view callback_header = "Skelvane-Callback";
inline constexpr std::string_view error_header = "Skelvane-Error";
inline constexpr std::string_view invoke_key_header = "Skelvane-Invoke-Key";
inline constexpr std::string_view response_header = "Skelvane-Response";
inline constexpr std::string_view channel_id_header = "Skelvane-Channel-Id";

// The channel service and the one call it answers (fetch of a stored body).
inline constexpr std::string_view channel_service = "__skelvane-channel__";
inline constexpr std::string_view channel_fetch_operation = "fetch";
inline constexpr std::string_view channel_fetch_command = "plugin:__skelvane-channel__|fetch";
// Where a link meant for a new window goes.
inline constexpr std::string_view open_url_command = "plugin:opener|open_url";

// Attribute that marks an element as a window drag region.
inline constexpr std::string_view drag_region_attribute = "data-skelvane-drag-region";

// Page-side event objects.
inline constexpr std::string_view listeners_object = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view listeners_function = "__internal_unstable_listeners_function_id__";

// Prefix of the shell's window events ("skelvane://resize", ...).
inline constexpr std::string_view window_event_prefix = "skelvane://";

// The custom protocol of page calls.
inline constexpr std::string_view ipc_protocol = "ipc";

// The two events between the page's half of the bridge and its sending half,
// which holds the key (in a script world of its own where the engine has one):
// calls go out as requests, protocol replies and the deliveries that passed
// the document gate come back as replies.
inline constexpr std::string_view bridge_request_event = "__SKELVANE_BRIDGE_REQUEST__";
inline constexpr std::string_view bridge_reply_event = "__SKELVANE_BRIDGE_REPLY__";
// The window event by which the page's half hands its port, an element in no
// document that the two events above go through, to the other halves
// before any page script runs.
inline constexpr std::string_view bridge_port_event = "__SKELVANE_BRIDGE_PORT__";
// The window event by which a sending half that starts after the page's half
// asks for the port (the engine runs the two worlds' scripts in either order).
inline constexpr std::string_view bridge_ready_event = "__SKELVANE_BRIDGE_READY__";
// Read-only window property of the sending half's world: marks that it runs
// in this window (a start-up script run again by document.write()).
inline constexpr std::string_view sender_runs = "__SKELVANE_SENDER_RUNS__";

// Script-message handler through which Linux pages post call messages
// (window.webkit.messageHandlers.<name>.postMessage).
inline constexpr std::string_view linux_message_handler = "skelvaneIpc";

// Service names that no service may take: "core" and the shell's own name.
inline constexpr std::string_view reserved_core_service = "core";
inline constexpr std::string_view shell_name = "skelvane";

}  // namespace skelvane::bridge::names
