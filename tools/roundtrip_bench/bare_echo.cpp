// The yardstick of the round-trip benchmark: the client's window size, one
// WebKitGTK web view, and an "ipc" scheme registered as the client registers
// its own (secure, CORS-enabled) that answers a POST with its body and a
// preflight with the headers the client's bridge gives. Nothing else: no key
// check, no admission, no routing. Posted messages get the same treatment:
// each comes straight back as the argument of the page's window.__bareEcho.
// Loads the URL given as its only argument.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

GBytes* read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  GByteArray* out = g_byte_array_new();
  if (stream) {
    guint8 buffer[16384];
    for (;;) {
      gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      g_byte_array_append(out, buffer, guint(n));
    }
  }
  return g_byte_array_free_to_bytes(out);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool preflight = method && std::strcmp(method, "OPTIONS") == 0;
  GBytes* body = preflight ? g_bytes_new(nullptr, 0) : read_body(request);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (preflight) {
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  } else {
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Skelvane-Response", "ok");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Skelvane-Response");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The message is a JSON text, so it can stand as the argument itself.
  gchar* script = g_strconcat("window.__bareEcho(", text, ")", nullptr);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(script);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 580);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "skelvaneIpc");
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(content, "script-message-received::skelvaneIpc", G_CALLBACK(on_message), view);
  g_object_unref(context);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
