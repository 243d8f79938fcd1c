// The two roads from a page to the host: requests of the bridge's ipc scheme,
// whose life the window's PageRequests keeps, and texts the bridge's sending
// half posts.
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

  const size_t body_bytes = req.body.size();
  HostAccess::callbacks(host)->protocol_request(w->label, std::move(req),
                                                w->requests.accept(add_ref(request), body_bytes));
}

// Returns once the text is handled: the engine's automatic answer then tells
// the sending half that the text is taken, and it holds later texts back
// until then.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  // Only the bridge's sending half can post: the posting document's address
  // as that world reads it, a line break, the document's own text, a line
  // break, and the message's text.
  HostCallbacks* cb = w->callbacks();
  if (!value || !jsc_value_is_string(value) || !cb) return TRUE;
  // A UTF-16 unit is at least one byte of UTF-8: a text longer in units than
  // the bridge reads is refused by its length, never copied out of the engine.
  constexpr size_t framing = limits::kPageAddressBytes + 2 + bridge::kMaxDocumentText;
  constexpr size_t most = framing + limits::kPageJsonBytes;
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
  if (auto frame = read_posted_frame(std::string_view(posted ? posted : "", posted ? size : 0))) {
    PostedMessage m{w->label, std::string(frame->address), std::string(frame->message)};
    m.document = std::string(frame->document);
    // The engine's answer goes when the bridge has read the text (it may
    // read a large one off this thread), and always from this thread.
    m.taken = std::shared_ptr<void>(webkit_script_message_reply_ref(reply), [](void* r) {
      auto* held = static_cast<WebKitScriptMessageReply*>(r);
      if (g_main_context_is_owner(g_main_context_default())) return webkit_script_message_reply_unref(held);
      run_idle([held] { webkit_script_message_reply_unref(held); }, G_PRIORITY_DEFAULT);
    });
    cb->posted_message(std::move(m));
  }
  return TRUE;
}

}  // namespace

PageRequestHost<GObjectPtr<WebKitURISchemeRequest>> GtkHost::Window::request_host() {
  PageRequestHost<GObjectPtr<WebKitURISchemeRequest>> h;
  h.answer = [](GObjectPtr<WebKitURISchemeRequest>& request, const ProtocolResponse& response) {
    finish_request(request.get(), response);
  };
  h.post = [](std::function<void()> task) { run_idle(std::move(task)); };
  h.hand_over_scripts = [this] { evaluate_pending_scripts(this); };
  return h;
}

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
