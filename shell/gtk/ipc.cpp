// The two roads from a page to the host: requests of the bridge's ipc scheme,
// answered once by the application or parked, and texts the bridge's
// sending half posts.
#include <libsoup/soup.h>

#include <memory>

#include "bridge/core/documents.h"
#include "platform/common/ascii.h"
#include "platform/common/limits.h"
#include "shell/core/bridge_link.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

std::vector<uint8_t> read_body(GInputStream* stream) {
  return read_bounded_body([stream](uint8_t* into, size_t size) -> size_t {
    const gssize n = g_input_stream_read(stream, into, size, nullptr, nullptr);
    return n > 0 ? size_t(n) : 0;
  });
}

// A request kept until the bridge answers; one that is never answered is
// parked with its window, so the page sees no reply.
struct PendingRequest {
  GtkHost* host;
  std::string label;
  GObjectPtr<WebKitURISchemeRequest> request;
  size_t body_bytes;
  bool answered = false;
};

// Keeps a request that got no answer; past the bounds the oldest kept one
// gets an empty 500 that its page can read.
void park(GtkHost::Window* w, GObjectPtr<WebKitURISchemeRequest> request, size_t body_bytes) {
  for (auto& oldest : w->parked.park(std::move(request), body_bytes))
    finish_request(oldest.get(), dropped_call_response());
}

// Main thread: a request whose responder went without an answer is parked
// while its window lives, and let go otherwise.
void release(std::unique_ptr<PendingRequest> p) {
  GtkHost::Window* w = p->answered ? nullptr : HostAccess::find(p->host, p->label);
  if (w) park(w, std::move(p->request), p->body_bytes);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  GtkHost::Window* w = HostAccess::by_view(host, webkit_uri_scheme_request_get_web_view(request));
  if (!w || !HostAccess::callbacks(host)) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  ProtocolRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.push_back({name, value});
  }
  // The engine hands over a stream of its own for each call; kept, it would
  // hold the whole body for the life of the process.
  if (GObjectPtr<GInputStream> body{webkit_uri_scheme_request_get_http_body(request)}) {
    req.body = read_body(body.get());
  }

  auto pending = std::shared_ptr<PendingRequest>(new PendingRequest{host, w->label, add_ref(request), req.body.size()},
                                                 [](PendingRequest* raw) {
                                                   // Runs wherever the last copy of the responder goes; the engine's
                                                   // objects are touched on the main thread only, at once when there.
                                                   std::unique_ptr<PendingRequest> p(raw);
                                                   if (p->host->is_main_thread()) {
                                                     release(std::move(p));
                                                   } else {
                                                     run_idle([p = std::move(p)]() mutable { release(std::move(p)); });
                                                   }
                                                 });
  ProtocolResponder respond = [pending](ProtocolResponse response) {
    auto run = [pending, response = std::move(response)]() mutable {
      if (pending->answered) return;
      pending->answered = true;
      answer_in_order(HostAccess::find(pending->host, pending->label), pending->request.get(), std::move(response));
    };
    if (pending->host->is_main_thread()) {
      run();
    } else {
      run_idle(std::move(run));
    }
  };
  HostAccess::callbacks(host)->protocol_request(w->label, std::move(req), std::move(respond));
}

// Returns once the text is handled: the engine's automatic answer then tells
// the sending half that the text is taken, and it holds later texts back
// until then.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  // Only the bridge's sending half can post: the posting document's address
  // as that world reads it, a line break, the document's own text, a line
  // break, and the message's text.
  HostCallbacks* cb = w->callbacks();
  if (!value || !jsc_value_is_string(value) || !cb) return TRUE;
  // A UTF-16 unit is at least one byte of UTF-8: a text longer in units than
  // the bridge reads is refused by its length, never copied out of the engine.
  constexpr size_t framing = limits::page_address_bytes + 2 + bridge::max_document_text;
  constexpr size_t most = framing + limits::page_json_bytes;
  GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  const double units = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
  if (units > double(most)) {
    PostedMessage refused{w->label, {}, {}};
    refused.too_long = size_t(units) - framing;
    cb->posted_message(std::move(refused));
    return TRUE;
  }
  GBytesPtr bytes(jsc_value_to_string_as_bytes(value));  // as UTF-8, with any NUL the text holds
  if (!bytes) return TRUE;
  gsize size = 0;
  const char* posted = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  const std::string_view all(posted ? posted : "", posted ? size : 0);
  const size_t line = all.find('\n');
  const size_t second = line == std::string_view::npos ? line : all.find('\n', line + 1);
  if (second != std::string_view::npos) {
    PostedMessage m{w->label, std::string(all.substr(0, line)), std::string(all.substr(second + 1))};
    m.document = std::string(all.substr(line + 1, second - line - 1));
    cb->posted_message(std::move(m));
  }
  return TRUE;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, const ProtocolResponse& response) {
  GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> r(webkit_uri_scheme_response_new(stream.get(), gint64(response.body.size())));
  webkit_uri_scheme_response_set_status(r.get(), guint(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (ascii_iequal(name, "Content-Type")) webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

void register_ipc_scheme(GtkHost* host, WebKitWebContext* context) {
  const std::string scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ipc_request, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so https pages may call it; CORS-enabled, so they may fetch it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void connect_posted_messages(GtkHost::Window* w, WebKitUserContentManager* content, const char* world) {
  const std::string handler(kMessageHandlerName);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                   w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world);
}

}  // namespace skelvane::shell::gtk
