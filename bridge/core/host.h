// What the page bridge needs from a platform host (the GTK/WebKitGTK host and
// the Win32/WebView2 host), and the records of one "ipc" protocol exchange.
// Nothing in bridge/core knows a platform; the values that differ between the
// two hosts travel in PagePlatform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace skelvane::bridge {

// A live web view as the host's web-view table knows it. `instance` tells two
// web views of the same label apart (a closed `game` and its successor): the
// host gives every web view it creates a new, never reused number.
struct WebViewInfo {
  std::string label;
  std::string window_label;
  uint64_t instance = 0;

  bool operator==(const WebViewInfo&) const = default;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request that reached the web view's "ipc" protocol, as the engine made
// it. Headers keep the engine's order; the Origin header is the one the engine
// wrote (pages cannot set it), and it alone decides the caller's origin.
struct ProtocolRequest {
  std::string method;               // "POST", "OPTIONS", ...
  std::string url;                  // full URL, e.g. "http://ipc.localhost/plugin%3Aapp%7Cversion"
  std::vector<HttpHeader> headers;  // in request order, names as sent
  std::vector<uint8_t> body;

  // First header of that name, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

struct ProtocolResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::vector<uint8_t> body;

  const std::string* header(std::string_view name) const;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

// Answers one protocol request. The bridge calls it at most once, possibly
// later and from any thread. A responder that is destroyed without being
// called means "no reply" (wrong key, discarded body); the host then ends the
// engine's request in whatever way the engine needs, sending no bridge reply.
using ProtocolResponder = std::function<void(ProtocolResponse)>;

// How the custom protocols of a web view are addressed from its pages.
enum class ProtocolUrlForm {
  // <scheme>://<protocol>.localhost/<path>   (WebView2: http://ipc.localhost/)
  Subdomain,
  // <protocol>://localhost/<path>            (WebKitGTK registered scheme: ipc://localhost/)
  Scheme,
};

// The few values by which the page scripts differ per platform.
struct PagePlatform {
  std::string os_name;                   // "windows" or "linux"
  std::string protocol_scheme = "http";  // "https" for a web view set to the https scheme
  ProtocolUrlForm url_form = ProtocolUrlForm::Subdomain;
  // Expression of the object whose postMessage(text) posts one message to
  // the host ("window.chrome.webview"), used by webview_message_forwarder.
  std::string post_message_target;
  // The host's message handler takes the posting document's address, a line
  // break and the text, not the bare text (WebKitGTK: the handler gets no
  // frame from the engine, and only the bridge's own world can reach it).
  bool post_with_source = false;
  // The sending half runs in a script world of the bridge's own, where the
  // host evaluates every script meant for one document: there it stands in
  // for the page's callbacks, listener records and console and hands the
  // page's world only what passed the document gate (WebKitGTK).
  bool own_world = false;
  // A call whose JSON argument has at least this many UTF-16 units goes by
  // protocol even where the document's calls go by posted message: the host
  // reads protocol bodies off its main thread, where the engine would turn a
  // large posted text into UTF-8 on it. 0: by posted message.
  size_t protocol_from = 0;
  // Path separator and list delimiter of the platform (the path service).
  std::string path_separator;
  std::string path_delimiter;

  static PagePlatform windows();
  static PagePlatform linux_webkit();
};

// The host side of the bridge. Every method may be called from any thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  // The live web view of this label, read under the host's web-view table lock.
  virtual std::optional<WebViewInfo> find_webview(std::string_view label) = 0;

  // A snapshot of all live web views (emissions visit them in this order).
  virtual std::vector<WebViewInfo> webviews() = 0;

  // Hands a script to the web view `webview` (matched by label and instance):
  // runs at once on the main thread, else is queued to it in call order, never
  // waiting for the page. Fails when that web view is gone or the loop has ended
  // ("runtime error: failed to send message to the webview").
  virtual Result<void> evaluate_script(const WebViewInfo& webview, std::string script) = 0;

  // As evaluate_script, for a script meant for one document of the web view
  // (the text its calls carried): it runs behind the sending half's gate, so
  // in no other document that the web view holds by then. Where the sending
  // half has a world of its own (PagePlatform::own_world), the host runs it
  // in that world.
  virtual Result<void> evaluate_in_document(const WebViewInfo& webview, std::string_view document, std::string script);
  // False when nothing goes to that document any more (it has ended): no
  // body is stored for it.
  virtual bool delivers_to(const WebViewInfo&, std::string_view) { return true; }

  // Runs work on the main thread: at once there, else queued in call order.
  // Work that cannot run any more (the loop has ended) is dropped.
  virtual void run_on_main(std::function<void()> work) { work(); }
};

}  // namespace skelvane::bridge
