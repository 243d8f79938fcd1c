// Every name that the page bridge puts into pages or onto the wire. The page
// scripts never spell these out themselves: they receive them from here when
// they are rendered, so a name is changed in this file alone.
#pragma once

#include <string_view>

namespace skelvane::bridge::names {

// Read-only window property holding the page API (invoke, runCallback, ...).
inline constexpr std::string_view kBridgeGlobal = "__SKELVANE_BRIDGE__";
// Read-only window property, true in every document of the client's web views.
inline constexpr std::string_view kShellPresenceFlag = "__SKELVANE__";
// Read-only window property holding unregisterListener.
inline constexpr std::string_view kEventBridgeGlobal = "__SKELVANE_EVENT_BRIDGE__";
// Member of kBridgeGlobal with the frozen pattern object.
inline constexpr std::string_view kPatternGlobal = "__SKELVANE_PATTERN__";
// Member of a posted call message that carries the page-call key (and the
// name of the key's constant inside the bridge script's closure).
inline constexpr std::string_view kInvokeKeyGlobal = "__SKELVANE_INVOKE_KEY__";
// Member of a posted call message, and request header of a protocol call,
// that names the calling document: a random text the sending half draws for
// each document it runs in. Scripts for that document run only there.
inline constexpr std::string_view kDocumentMember = "__SKELVANE_DOCUMENT__";
inline constexpr std::string_view kDocumentHeader = "Skelvane-Document";
// Read-only window property of the sending half's world: a function of a
// document text, true only in that document (the sending half alone holds
// the text).
inline constexpr std::string_view kDocumentGate = "__SKELVANE_DOCUMENT_GATE__";

// Request headers of a protocol call and the reply header.
inline constexpr std::string_view kCallbackHeader = "Skelvane-Callback";
inline constexpr std::string_view kErrorHeader = "Skelvane-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Skelvane-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Skelvane-Response";
inline constexpr std::string_view kChannelIdHeader = "Skelvane-Channel-Id";

// The channel service and the one call it answers (fetch of a stored body).
inline constexpr std::string_view kChannelService = "__skelvane-channel__";
inline constexpr std::string_view kChannelFetchOperation = "fetch";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__skelvane-channel__|fetch";
// Where a link meant for a new window goes.
inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";

// Attribute that marks an element as a window drag region.
inline constexpr std::string_view kDragRegionAttribute = "data-skelvane-drag-region";

// Page-side event objects.
inline constexpr std::string_view kListenersObject = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view kListenersFunction = "__internal_unstable_listeners_function_id__";

// Prefix of the shell's window events ("skelvane://resize", ...).
inline constexpr std::string_view kWindowEventPrefix = "skelvane://";

// The custom protocol of page calls.
inline constexpr std::string_view kIpcProtocol = "ipc";

// The two events between the page's half of the bridge and its sending half,
// which holds the key (in a script world of its own where the engine has one):
// calls go out as requests, protocol replies and the deliveries that passed
// the document gate come back as replies.
inline constexpr std::string_view kBridgeRequestEvent = "__SKELVANE_BRIDGE_REQUEST__";
inline constexpr std::string_view kBridgeReplyEvent = "__SKELVANE_BRIDGE_REPLY__";
// The window event by which the page's half hands its port, an element in no
// document that the two events above go through, to the other halves
// before any page script runs.
inline constexpr std::string_view kBridgePortEvent = "__SKELVANE_BRIDGE_PORT__";
// The window event by which a sending half that starts after the page's half
// asks for the port (the engine runs the two worlds' scripts in either order).
inline constexpr std::string_view kBridgeReadyEvent = "__SKELVANE_BRIDGE_READY__";
// Read-only window property of the sending half's world: marks that it runs
// in this window (a start-up script run again by document.write()).
inline constexpr std::string_view kSenderRuns = "__SKELVANE_SENDER_RUNS__";

// Script-message handler through which Linux pages post call messages
// (window.webkit.messageHandlers.<name>.postMessage).
inline constexpr std::string_view kLinuxMessageHandler = "skelvaneIpc";

// Service names that no service may take: "core" and the shell's own name.
inline constexpr std::string_view kReservedCoreService = "core";
inline constexpr std::string_view kShellName = "skelvane";

}  // namespace skelvane::bridge::names
