// The native side of the page bridge: both transports in, key check,
// admission, routing, and the reply in the transport's form.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/core/call.h"
#include "bridge/core/channel.h"
#include "bridge/core/documents.h"
#include "bridge/core/events.h"
#include "bridge/core/host.h"
#include "bridge/core/media_type.h"
#include "bridge/core/scripts.h"
#include "bridge/core/services.h"
#include "bridge/core/text_reader.h"
#include "platform/url/url.h"

namespace skelvane::bridge {

// What the admission rule is asked for one call. The page URL is the one the
// host reported, never anything the page wrote into the call.
struct AdmissionQuery {
  std::string_view call_name;
  std::string_view window_label;
  std::string_view webview_label;
  const url::Url& page_url;
};

struct AdmissionDecision {
  bool local = false;                // the page's origin class
  bool app_manifest_present = true;  // the access tables carry the client's own manifest
  std::optional<std::any> grants;    // none: not admitted; else the admitting grants
};

using AdmissionRule = std::function<AdmissionDecision(const AdmissionQuery&)>;

// The client's command router: true when it takes the call.
using CommandRouter = std::function<bool(PageCall& call)>;

struct BridgeOptions {
  std::string page_call_key;
  PagePlatform platform;
  AdmissionRule admission;        // required
  CommandRouter router;           // empty: takes no call
  bool freeze_prototype = false;  // the init bundle freezes Object.prototype
  // Large texts are read by the bridge's own worker and their calls routed
  // back on the main thread (BridgeHost::run_on_main); off, all at once.
  bool read_aside = false;
  // Where the one key-mismatch line goes (standard error by default).
  std::function<void(std::string_view line)> error_line;
};

class Bridge {
 public:
  Bridge(BridgeHost& host, ServiceStore& services, BridgeOptions options);

  // The "ipc" protocol handler of the web view with this label.
  void handle_protocol_call(std::string_view webview_label, const ProtocolRequest& request,
                            ProtocolResponder responder);
  // The posted-message handler: the text and the address of the document
  // that posted it, as the host reports it, and that document's own text
  // where the host is told it beside the message (empty otherwise). `taken`
  // is let go once the text is read, where the host holds the page's next
  // text back until then.
  void handle_posted_message(std::string_view webview_label, std::string message, std::string_view source_url,
                             std::string_view sender_document = {}, std::shared_ptr<void> taken = {});
  // A posted text the host did not copy, being longer than the reader takes:
  // the page gets the reader's error as for any message it cannot read.
  void refuse_long_posted_message(std::string_view webview_label, size_t bytes, bool exact);
  // Key, origin, admission, routing.
  void dispatch_page_call(PageCall call);
  // A document of the web view asked for a new window (window.open, a link
  // or form aimed at one). No window is made: the address goes where a click
  // on such a link goes, to the opener's open_url as if that document had
  // called it, and is refused there unless the document may open it. The
  // outcome is the document's own affair, as a click's is.
  void open_new_window(std::string_view webview_label, std::string_view url, std::string_view source_url);
  // The key test and the admission, from the call's name, key, web view and
  // page URL alone: false when the call ends here, dropped or refused. Nothing
  // of the call's arguments is read before it.
  bool admit(PageCall& call);
  // Routing of an admitted call to the client's router or its service.
  void route(PageCall call);

  // A web view was destroyed: its stored bodies and listeners go.
  void webview_destroyed(std::string_view label);
  // A new document was committed in the web view: every earlier document of
  // it has ended. Their listeners and stored bodies go, their calls still
  // to come are dropped, and nothing more is delivered to them: their
  // channels send nothing and their calls under way end unanswered.
  void document_started(std::string_view label);

  // Scripts for a new web view: the forwarder first, then page_init_scripts.
  // The sending half, which holds the key (render_sender_script).
  const std::string& sender_script() const { return sender_script_; }
  std::string message_forwarder() const { return webview_message_forwarder(options_.platform); }
  std::vector<PageScript> page_init_scripts_for(std::string_view window_label, std::string_view webview_label) const;

  // The host as every part of the bridge reaches it: scripts for a document
  // that has ended go nowhere.
  BridgeHost& host() { return documents_host_; }
  ServiceStore& services() { return services_; }
  ChannelDataQueue& channel_data() { return channel_data_; }
  EventHub& events() { return events_; }
  const PagePlatform& platform() const { return options_.platform; }

  Result<Channel> read_channel(std::string_view command, std::string_view key, const PageCall& call) {
    return read_channel_argument(command, key, call, documents_host_, channel_data_);
  }

 private:
  // The host with a check of the document before each script: only the
  // documents that called since the web view's last commit are delivered to.
  class DocumentsHost final : public BridgeHost {
   public:
    DocumentsHost(BridgeHost& host, DocumentTable& documents) : host_(host), documents_(documents) {}
    std::optional<WebViewInfo> find_webview(std::string_view label) override { return host_.find_webview(label); }
    std::vector<WebViewInfo> webviews() override { return host_.webviews(); }
    Result<void> evaluate_script(const WebViewInfo& webview, std::string script) override {
      return host_.evaluate_script(webview, std::move(script));
    }
    Result<void> evaluate_in_document(const WebViewInfo& webview, std::string_view document,
                                      std::string script) override;
    bool delivers_to(const WebViewInfo& webview, std::string_view document) override;
    void run_on_main(std::function<void()> work) override { host_.run_on_main(std::move(work)); }

   private:
    BridgeHost& host_;
    DocumentTable& documents_;
  };

  void read_posted(const WebViewInfo& webview, std::string_view message, std::string_view source_url,
                   std::string_view sender_document, TextReader::Hold aside);
  // An admitted call read by the worker: routed on the main thread, unless
  // its document ended meanwhile.
  void route_on_main(PageCall call, TextReader::Hold hold);

  BridgeHost& host_;
  ServiceStore& services_;
  BridgeOptions options_;
  std::string sender_script_;
  DocumentTable documents_;
  DocumentsHost documents_host_{host_, documents_};
  ChannelDataQueue channel_data_;
  EventHub events_;
  // Tells work queued for the main thread that the bridge is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // Last, so its worker has stopped before anything it uses goes.
  TextReader reader_;
};

// The call name's split: service and operation for "plugin:" names.
struct CallName {
  bool service_call = false;
  std::string_view service;
  std::string_view operation;
};
CallName split_call_name(std::string_view cmd);

// Services of the shell that this layer supplies. Each is registered by the
// shell in its own place of the store.
Service make_path_service(const PagePlatform& platform);
Service make_channel_service(Bridge& bridge);

}  // namespace skelvane::bridge
