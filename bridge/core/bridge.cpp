/*
 * Takes page calls from both transports, a custom protocol request and a posted message, and turns
 * each into a PageCall. Each call goes through the key test and admission, then routing to the
 * client's router or to a service in the ServiceStore. Replies go back in the transport's form: an
 * HTTP response through the protocol responder, or a script run in the calling document. With
 * read_aside, large texts are parsed by the TextReader worker in one lane per web view and routed
 * back through run_on_main. The DocumentTable is consulted at admission, delivery and routing, so
 * calls and replies of an ended document go nowhere.
 */
#include "bridge/core/bridge.h"

#include <cstdio>

#include "bridge/core/args.h"
#include "bridge/core/media_type.h"
#include "bridge/core/posted_message.h"
#include "bridge/core/reply.h"
#include "bridge/core/text.h"
#include "bridge/core/wire_names.h"
#include "platform/common/limits.h"
#include "platform/json/reader.h"
#include "platform/url/url.h"

namespace skelvane::bridge {

namespace {

// The path of the request URL without its leading "/", before "?" or "#".
std::string request_path(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t slash = url.find('/', start);
  if (slash == std::string_view::npos) return {};
  size_t end = url.find_first_of("?#", slash);
  if (end == std::string_view::npos) end = url.size();
  return std::string(url.substr(slash + 1, end - slash - 1));
}

// Flushed after every line so the single mismatch report is not lost in a buffer.
void default_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string header_missing(std::string_view name) {
  return "Skelvane: the `" + std::string(name) + "` header is missing";
}
std::string header_not_string(std::string_view name) {
  return "Skelvane: the `" + std::string(name) + "` header value must be a string";
}
std::string header_not_number(std::string_view name) {
  return "Skelvane: the `" + std::string(name) + "` header value must be a numeric string";
}

}  // namespace

// Example: "plugin:window|inner_size" gives service "window" and operation "inner_size".
// "plugin:a|b|c" gives operation "b", and "plugin:window" gives an empty operation. The views
// point into `cmd`, which must outlive the result.
CallName split_call_name(std::string_view cmd) {
  constexpr std::string_view prefix = "plugin:";
  CallName out;
  if (cmd.substr(0, prefix.size()) != prefix) return out;
  out.service_call = true;
  std::string_view rest = cmd.substr(prefix.size());
  size_t bar = rest.find('|');
  out.service = rest.substr(0, bar);
  if (bar != std::string_view::npos) {
    std::string_view op = rest.substr(bar + 1);
    out.operation = op.substr(0, op.find('|'));
  }
  return out;
}

// A page's large texts wait for the reader in a lane of its own, so many:
// past them its next large call is refused.
constexpr size_t kReadingTexts = 8;

// The reader is bounded to kReadingTexts waiting texts per lane and to the page body size limit.
Bridge::Bridge(BridgeHost& host, ServiceStore& services, BridgeOptions options)
    : host_(host),
      services_(services),
      options_(std::move(options)),
      events_(documents_host_),
      reader_(kReadingTexts, limits::kPageBodyBytes) {
  // Missing callbacks are filled in here, so the rest of the class calls error_line and admission
  // without testing them.
  if (!options_.error_line) options_.error_line = default_error_line;
  // Without an admission rule nothing is admitted.
  if (!options_.admission) options_.admission = [](const AdmissionQuery&) { return AdmissionDecision{}; };
  // Rendered once from the key and platform; the sender script never changes afterwards.
  sender_script_ = render_sender_script(options_.page_call_key, options_.platform);
}

std::vector<PageScript> Bridge::page_init_scripts_for(std::string_view window_label,
                                                      std::string_view webview_label) const {
  PageInitInput in;
  in.platform = options_.platform;
  in.window_label = std::string(window_label);
  in.webview_label = std::string(webview_label);
  in.service_scripts = services_.page_scripts();
  in.freeze_prototype = options_.freeze_prototype;
  return page_init_scripts(in);
}

void Bridge::handle_protocol_call(std::string_view webview_label, const ProtocolRequest& request,
                                  ProtocolResponder responder) {
  // Every refusal is answered through the same responder with a status and a text body.
  auto refuse = [&](int status, std::string_view text) { responder(protocol_refusal(status, text)); };

  // A preflight is answered with 200 and all headers allowed, before any web view lookup or key
  // test.
  if (request.method == "OPTIONS") {
    ProtocolResponse r;
    r.status = 200;
    r.headers.push_back({"Access-Control-Allow-Headers", "*"});
    add_protocol_reply_headers(r);
    responder(std::move(r));
    return;
  }
  if (request.method != "POST") return refuse(405, "only POST and OPTIONS are allowed");

  auto webview = host_.find_webview(webview_label);
  if (!webview) return refuse(500, "failed to acquire webview reference");

  PageCall call;
  call.webview = *webview;
  // The command name is the percent-decoded path of the request URL.
  call.cmd = url::percent_decode_lossy(request_path(request.url));

  // An absent content type, or one with non-visible characters, is treated as octet-stream, so the
  // body is taken raw.
  std::string content_type = "application/octet-stream";
  if (const std::string* ct = request.header("Content-Type"); ct && is_visible_ascii(*ct)) {
    auto parsed = parse_media_type(*ct);
    if (!parsed) return refuse(500, "unknown content type");
    content_type = std::move(*parsed);
  }

  const std::string* key = request.header(names::kInvokeKeyHeader);
  if (!key) return refuse(500, header_missing(names::kInvokeKeyHeader));
  if (!is_visible_ascii(*key)) return refuse(500, header_not_string(names::kInvokeKeyHeader));
  call.key = *key;

  const std::string* origin = request.header("Origin");
  if (!origin) return refuse(500, "missing Origin header");
  if (!is_visible_ascii(*origin)) return refuse(500, "Origin header value must be a string");
  auto page_url = url::parse(*origin);
  if (!page_url.ok()) return refuse(500, "Origin header is not a valid URL");
  call.page_url = std::move(page_url).value();

  // Both ids must be present, visible and parse as u32. The first header that fails is the one
  // refused.
  for (auto [name, slot] : {std::pair{names::kCallbackHeader, &call.callback}, {names::kErrorHeader, &call.error}}) {
    const std::string* v = request.header(name);
    if (!v) return refuse(500, header_missing(name));
    if (!is_visible_ascii(*v)) return refuse(500, header_not_string(name));
    auto id = parse_u32(*v);
    if (!id) return refuse(500, header_not_number(name));
    *slot = *id;
  }

  // The host stops reading a body one byte past the bound.
  if (request.body.size() > limits::kPageBodyBytes) {
    return refuse(500,
                  "the request body is longer than the limit of " + std::to_string(limits::kPageBodyBytes) + " bytes");
  }
  // Only raw bytes and JSON are accepted. A parsed type such as "text/plain" is refused with 500.
  const bool raw = content_type == "application/octet-stream";
  if (!raw && content_type != "application/json") {
    return refuse(500, "content type " + content_type + " is not implemented");
  }
  call.headers = request.headers;
  // The document is kept only when it passes is_document_text; otherwise the call names no
  // document.
  if (const std::string* document = request.header(names::kDocumentHeader); document && is_document_text(*document)) {
    call.document = *document;
  }
  call.custom_protocol_ipc_blocked = false;
  // The responder sits in a shared sink so that both the call's reply and the read step's refusals
  // reach it, including after the call has moved to the worker.
  auto sink = std::make_shared<ProtocolResponder>(std::move(responder));
  call.responder = std::make_shared<Responder>([sink](PageCallReply reply) { (*sink)(build_protocol_reply(reply)); });
  // A raw body is copied in only once the call is admitted.
  if (raw) {
    if (!admit(call)) return;
    call.body = request.body;
    return route(std::move(call));
  }
  // Checked in the order of the checks, the body built only for a call let
  // in; true when the call is to be routed.
  auto read = [this, sink](PageCall& call, std::string_view text) {
    // Malformed JSON is refused before admission, but the full read happens only for an admitted
    // call. An empty body skips both and becomes an empty object.
    if (!text.empty()) {
      if (auto checked = json::check(text); !checked.ok()) {
        (*sink)(protocol_refusal(500, checked.message()));
        return false;
      }
    }
    if (!admit(call)) return false;
    if (text.empty()) {
      call.body = Json::object();
      return true;
    }
    auto body = json::read(text);
    if (!body.ok()) {
      (*sink)(protocol_refusal(500, body.message()));  // the call goes unanswered
      return false;
    }
    call.body = std::move(body).value();
    return true;
  };
  const std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
  // With read_aside off, or a body under kReadAsideBytes, the call is read and routed on this
  // thread.
  if (!options_.read_aside || text.size() < kReadAsideBytes) {
    if (read(call, text)) route(std::move(call));
    return;
  }
  // The lane is the web view's label, so large bodies of one web view are read in arrival order.
  const std::string lane = call.webview.label;
  // Owns copies of the call and the text, because the request is not kept past this handler.
  auto aside = [this, read, call = std::move(call), text = std::string(text)](TextReader::Hold hold) mutable {
    if (read(call, text)) route_on_main(std::move(call), std::move(hold));
  };
  // False when the lane already holds kReadingTexts texts; the call is then refused at once.
  if (!reader_.read(lane, text.size(), std::move(aside))) {
    (*sink)(protocol_refusal(500, "too many large calls of this page are being read: at most " +
                                      std::to_string(kReadingTexts) + " at once"));
  }
}

void Bridge::handle_posted_message(std::string_view webview_label, std::string message, std::string_view source_url,
                                   std::string_view sender_document, std::shared_ptr<void> taken) {
  auto webview = host_.find_webview(webview_label);
  if (!webview) return;
  // A small text behind a large one of its page waits for it, in order.
  if (!options_.read_aside || (message.size() < kReadAsideBytes && reader_.idle(webview->label))) {
    // The direct path is taken only while the lane is idle, so a small text never overtakes a
    // large one of the same page.
    return read_posted(*webview, message, source_url, sender_document, {});
  }
  const size_t bytes = message.size();
  // Where a refusal goes, taken before the text goes to the reader.
  const std::string document =
      is_document_text(sender_document) ? std::string(sender_document) : posted_document(message);
  // `taken` is held by the task, so the host keeps the page's next text back until this one is
  // read.
  auto aside = [this, webview = *webview, message = std::move(message), source = std::string(source_url),
                sender = std::string(sender_document), taken = std::move(taken)](TextReader::Hold hold) {
    read_posted(webview, message, source, sender, std::move(hold));
  };
  if (!reader_.read(webview->label, bytes, std::move(aside))) {
    // The overflow report goes only to a document that is still admitted.
    if (!documents_.admit(webview->label, document)) return;
    (void)documents_host_.evaluate_in_document(
        *webview, document,
        "console.error(" +
            json_quote("Skelvane: too many large calls of this page are being read: at most " +
                       std::to_string(kReadingTexts) + " at once; the call was dropped") +
            ")");
  }
}

void Bridge::read_posted(const WebViewInfo& webview, std::string_view message, std::string_view source_url,
                         std::string_view sender_document, TextReader::Hold aside) {
  auto console_error = [&](std::string_view document, const std::string& text) {
    // The text came from that document since the last commit, unless it has ended.
    if (!documents_.admit(webview.label, document)) return;
    (void)documents_host_.evaluate_in_document(webview, document,
                                               "console.error(" + json_quote("JSON error: " + text) + ")");
  };
  // First the message without its payload and options, for the key test and
  // the admission; the whole message only for a call that is let in.
  // A text that cannot be read names its document only where the sending
  // half put it; the one the host was told beside it comes first.
  const std::string sender = is_document_text(sender_document) ? std::string(sender_document) : std::string();
  // The first pass reads only the name, ids, key and document. The payload is not parsed before
  // admission.
  auto head = read_posted_message(message, false);
  // The sender's document, when the host gave one, takes precedence over the one found in the
  // text.
  if (!head.ok()) return console_error(sender.empty() ? posted_document(message) : sender, head.message());
  auto page_url = url::parse(source_url);
  if (!page_url.ok()) {
    // No usable address of the posting document: nothing to admit it by.
    return console_error(sender.empty() ? head->document : sender, "the page address is not a valid URL");
  }

  PageCall call;
  call.webview = webview;
  call.cmd = std::move(head->cmd);
  call.callback = head->callback;
  call.error = head->error;
  call.page_url = std::move(page_url).value();
  call.key = std::move(head->key);
  call.document = std::move(head->document);

  ScriptReplyTarget target;
  target.webview = webview;
  target.callback = call.callback;
  target.error = call.error;
  target.document = call.document;
  // Each responder copies `target` as it stands when made. The one made before admission has
  // default stored_delivery; the one made at 624 carries the flag computed at 623.
  auto responder = [this, &target] {
    return std::make_shared<Responder>([this, target](PageCallReply reply) {
      answer_by_script(documents_host_, channel_data_, target, std::move(reply));
    });
  };
  call.responder = responder();  // a refusal is a failure: stored delivery plays no part
  if (!admit(call)) return;

  // The second pass reads payload, headers and options.
  auto whole = read_posted_message(message, true);
  if (!whole.ok()) return console_error(call.document, whole.message());  // the options
  PostedMessage m = std::move(whole).value();
  call.headers = std::move(m.headers);
  call.body = std::move(m.payload);
  call.custom_protocol_ipc_blocked = m.blocked;
  // Stored delivery applies to every command except the channel fetch, and only when the custom
  // protocol is not blocked for the page.
  target.stored_delivery = call.cmd != names::kChannelFetchCommand && !call.custom_protocol_ipc_blocked;
  call.responder = responder();
  // A call read by the worker goes back to the main thread; one read here is routed at once.
  if (aside) return route_on_main(std::move(call), std::move(aside));
  route(std::move(call));
}

// The weak pointer lets queued work see that the bridge was destroyed. The hold travels with the
// task.
void Bridge::route_on_main(PageCall call, TextReader::Hold hold) {
  host_.run_on_main(
      [this, alive = std::weak_ptr<char>(alive_), call = std::move(call), hold = std::move(hold)]() mutable {
        // Its document may have ended while it was read.
        if (alive.expired() || !documents_.admit(call.webview.label, call.document)) return;
        route(std::move(call));
      });
}

// The report names no document, so delivers_to lets it through to the web view's current document.
void Bridge::refuse_long_posted_message(std::string_view webview_label, size_t bytes, bool exact) {
  auto webview = host_.find_webview(webview_label);
  if (!webview) return;
  // The text was not read, so the document it came from is not known: the
  // report goes to the web view's present document, as for any text that
  // names none.
  const std::string text = json::too_long_message(bytes, limits::kPageJsonBytes, !exact);
  (void)documents_host_.evaluate_in_document(*webview, {}, "console.error(" + json_quote("JSON error: " + text) + ")");
}

// Only an admitted call is routed; a refused one has been answered by admit.
void Bridge::dispatch_page_call(PageCall call) {
  if (admit(call)) route(std::move(call));
}

void Bridge::open_new_window(std::string_view webview_label, std::string_view url, std::string_view source_url) {
  // Over-long addresses are dropped silently; no report reaches the page.
  if (url.size() > limits::kPageAddressBytes || source_url.size() > limits::kPageAddressBytes) return;
  auto webview = host_.find_webview(webview_label);
  if (!webview) return;
  auto page_url = url::parse(source_url);
  if (!page_url.ok()) return;  // nothing to admit it by
  PageCall call;
  call.webview = *webview;
  call.cmd = std::string(names::kOpenUrlCommand);
  call.page_url = std::move(page_url).value();
  // The bridge's own key is used, so this native-made call passes the key test and is judged by
  // admission alone. Its reply is discarded.
  call.key = options_.page_call_key;
  call.body = Json{{"url", std::string(url)}};
  call.responder = std::make_shared<Responder>([](PageCallReply) {});
  dispatch_page_call(std::move(call));
}

// The order is key, document, then admission. Only an admission refusal answers the page; the
// first two drop the call unanswered.
bool Bridge::admit(PageCall& call) {
  if (call.key != options_.page_call_key) {
    options_.error_line("Skelvane: the `" + std::string(names::kInvokeKeyGlobal) +
                        "` of a page call differs from the expected key; the call was dropped");
    return false;  // the responder goes unanswered
  }
  // A call of a document that has ended gets no answer: the web view shows
  // another document by now.
  if (!documents_.admit(call.webview.label, call.document)) return false;

  AdmissionDecision decision =
      options_.admission(AdmissionQuery{call.cmd, call.webview.window_label, call.webview.label, call.page_url});

  const CallName name = split_call_name(call.cmd);
  // Example: a local page with no app manifest calling "greet" is admitted without grants, while
  // "plugin:x|y" from the same page is refused.
  const bool bypass = !name.service_call && decision.local && !decision.app_manifest_present;
  // The channel fetch always passes, with or without grants.
  if (!decision.grants && !bypass && call.cmd != names::kChannelFetchCommand) {
    call.reject("Command " + call.cmd + " not allowed by ACL");
    return false;
  }
  if (decision.grants) call.grants = std::move(*decision.grants);
  return true;
}

void Bridge::route(PageCall call) {
  const std::string full_name = call.cmd;
  const CallName name = split_call_name(full_name);
  if (!name.service_call) {
    if (!options_.router || !options_.router(call)) call.reject("Command " + full_name + " not found");
    return;
  }
  const std::string service(name.service);
  const std::string operation(name.operation);
  // The service sees only the operation. For "plugin:window|inner_size", the window service gets
  // cmd "inner_size", while error texts use the original name.
  call.cmd = operation;
  switch (services_.route(service, call)) {
    case ServiceStore::Routed::Taken: return;
    case ServiceStore::Routed::NotTaken: call.reject("Command " + operation + " not found"); return;
    case ServiceStore::Routed::NoService: call.reject("plugin " + service + " not found"); return;
  }
}

// Clears stored bodies, listeners and the document record of the web view.
void Bridge::webview_destroyed(std::string_view label) {
  channel_data_.remove_label(label);
  events_.remove_webview(label);
  documents_.remove(label);
}

void Bridge::document_started(std::string_view label) {
  events_.remove_webview(label);
  // start returns the documents that have just ended, and their stored channel bodies are removed.
  channel_data_.remove_documents(label, documents_.start(label));
}

// A script aimed at no document is always handed on; any other goes only to a current document.
bool Bridge::DocumentsHost::delivers_to(const WebViewInfo& webview, std::string_view document) {
  // A script for no document runs behind a gate that no sending half opens.
  return document.empty() || documents_.current(webview.label, document);
}

Result<void> Bridge::DocumentsHost::evaluate_in_document(const WebViewInfo& webview, std::string_view document,
                                                         std::string script) {
  if (!delivers_to(webview, document)) return {};
  return host_.evaluate_in_document(webview, document, std::move(script));
}

// ---- the shell services this layer supplies ---------------------------------

Service make_path_service(const PagePlatform& platform) {
  // No handler: the service supplies only its page script.
  return Service{"path", nullptr, path_service_script(platform)};
}

// The handler holds `bridge` by reference, so the bridge must outlive the store's use of this
// service.
Service make_channel_service(Bridge& bridge) {
  Service s;
  s.name = std::string(names::kChannelService);
  s.handler = [&bridge](PageCall& call) { return handle_channel_fetch(bridge.channel_data(), call); };
  return s;
}

}  // namespace skelvane::bridge
