// The web view that fills a window: its engine context, settings and scripts,
// and what it reports of the documents it loads.
#include <libsoup/soup.h>

#include <filesystem>
#include <mutex>

#include "config/fatal.h"
#include "platform/common/ascii.h"
#include "platform/url/url.h"
#include "shell/core/own_page.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, GlibRelease<webkit_user_script_unref>>;

// Nothing a page may start writes a file: the launcher has no use for
// downloads and never asks the user where one should go.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// A server's prompt for credentials (in words it chooses) and its request
// for a client certificate are refused without a dialog: left alone,
// WebKitGTK shows its own credential dialog over the page. A client
// certificate request cancelled goes on without one.
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  webkit_authentication_request_cancel(request);
  return TRUE;
}

// Schemes the engine shows itself. A link to any other (mailto:, steam:) has
// no program started for it by WebKitGTK, which instead replaces the
// document, the game with it, by an error page: such a navigation is
// dropped, and the page stays.
bool engine_shows(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  static constexpr std::string_view kShown[] = {"http", "https", "about", "data", "blob", "javascript", kIpcScheme};
  for (std::string_view shown : kShown)
    if (ascii_iequal(scheme, shown)) return true;
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && !engine_shows(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  const bool attachment = disposition && ascii_iequal(std::string_view(disposition).substr(0, 10), "attachment");
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page that could not be loaded (no server, a certificate refused, a name
// that resolves to nothing) gets the client's own page in place of
// WebKitGTK's, whose black text is unreadable on the window's near-black
// background. Loads ended on purpose show nothing, as WebKitGTK does.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!error || !uri || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  constexpr size_t kShownAddress = 2048;
  const std::string_view address(uri);
  const std::string reason = std::string("This page could not be loaded: ") + (error->message ? error->message : "");
  const std::string page =
      own_page("Not loaded", {reason, address.size() > kShownAddress ? address.substr(0, kShownAddress) : address});
  webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
  return TRUE;
}

// The page's renderer ended (a crash, past its memory): the view would stay
// empty for good. The page is loaded again, a new document, as the Windows
// host does; a page that ends its renderer at every load makes the client
// end with a report, not reload for ever.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<GtkHost::Window*>(data);
  if (!w->reloads.take(static_cast<uint64_t>(g_get_monotonic_time() / 1000))) {
    config::fatal_stop("the web view of the window `" + w->label +
                       "` was given up: its renderer ended again and again: reloaded " +
                       std::to_string(RecoveryBudget::kLimit) + " times within " +
                       std::to_string(RecoveryBudget::kWindowMs / 1000) + " s");
  }
  webkit_web_view_reload(view);
}

// No window is ever made for a page (window.open, a link or form aimed at a
// new one): the address goes where a click on a link aimed at a new window
// goes. WebKitGTK does not say which frame asked, so the top document is
// credited; left alone, WebKitGTK opens nothing either.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri && !w->committed_uri.empty()) {
    if (HostCallbacks* cb = w->callbacks()) cb->new_window_requested(w->label, uri, w->committed_uri);
  }
  return nullptr;
}

// Every permission a page asks for is denied, as WebKitGTK's default does,
// and nothing of it is kept.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Every main-frame navigation that replaces the document, a restore from the
// back-forward cache too, goes STARTED, COMMITTED, FINISHED; one that
// replaces nothing (a 204, a download, one cancelled) goes STARTED,
// "load-failed", FINISHED. Scripts are held from the start: at the commit
// they were meant for the document just left, at the end without one they
// go to the document that stayed.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) hold_scripts(w);
  if (event == WEBKIT_LOAD_FINISHED && w->provisional) {
    w->provisional = false;
    evaluate_pending_scripts(w);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Scripts not yet handed over were meant for the document just left, and
    // the ones it still runs hold no later answer back.
    drop_pending_scripts(w);
    w->requests.new_document();
    w->provisional = false;
    const char* uri = webkit_web_view_get_uri(view);
    w->committed_uri = uri ? uri : "";
    if (HostCallbacks* cb = w->callbacks()) cb->document_started(w->label);
  }
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (w->provisional) return;
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_uri = uri ? uri : "";
}

// The engine's form of a proxy URL: scheme, host and port; only http and
// socks5 proxies, as on Windows.
Result<std::string> proxy_uri(const std::string& proxy_url) {
  auto parsed = url::parse(proxy_url);
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "socks5")) return Error{"Invalid proxy url"};
  return std::string(parsed->scheme()) + "://" + std::string(parsed->host());
}

}  // namespace

Result<GObjectPtr<WebKitWebContext>> web_context_for(GtkHost* host, const WindowDescription& d) {
  // The engine takes a proxy per context, for all its web views, as the
  // Windows runtime takes its arguments per data folder.
  std::optional<std::string> proxy;
  if (d.proxy_url) {
    auto uri = proxy_uri(*d.proxy_url);
    if (!uri) return uri.error();
    proxy = std::move(uri).value();
  }
  auto set_up = [host, &proxy](WebKitWebContext* ctx) {
    register_ipc_scheme(host, ctx);
    g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
    // A certificate that does not verify fails the load: no exception is
    // ever made, so no impostor gets the game host's origin.
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(ctx),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);
    if (!proxy) return;
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(ctx),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  };
  if (d.incognito) {
    GObjectPtr<WebKitWebContext> ctx(webkit_web_context_new_ephemeral());
    set_up(ctx.get());
    return ctx;  // then owned by its one web view
  }
  std::string key = d.data_directory.value_or("");
  std::lock_guard lock(HostAccess::contexts_mutex(host));
  auto& contexts = HostAccess::contexts(host);
  auto it = contexts.find(key);
  if (it != contexts.end()) {
    if (it->second.proxy != proxy) return Error{"the data folder is in use by a web view with another proxy"};
    return add_ref(it->second.context);
  }
  WebKitWebContext* ctx;
  if (key.empty()) {
    ctx = webkit_web_context_new();
  } else {
    std::string cache = (std::filesystem::path(key) / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    ctx = webkit_web_context_new_with_website_data_manager(manager.get());
  }
  set_up(ctx);
  contexts.emplace(key, decltype(it->second){ctx, proxy});  // kept for the life of the process
  return add_ref(ctx);
}

GtkWidget* make_web_view(GtkHost::Window* w, const WindowDescription& d, WebKitWebContext* context) {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (d.user_agent) webkit_settings_set_user_agent(settings.get(), d.user_agent->c_str());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_javascript(settings.get(), !d.javascript_disabled);
  // Not read here, as WebKitGTK has nothing for them: zoom_hotkeys_enabled
  // (the engine binds no zoom keys, so they are always off),
  // general_autofill_enabled (it fills no forms), browser_extensions_enabled
  // (it runs none), fluent_overlay_scroll_bars (the GTK theme draws the scroll
  // bars) and additional_browser_args (switches of the Windows runtime's
  // browser process). proxy_url is the context's (web_context_for).
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string world(kBridgeWorld);
  connect_posted_messages(w, content.get(), world.c_str());
  // Every script goes into the top frame only; the sending half, which holds
  // the key, into the bridge's own world, where no page script runs.
  for (const auto& s : d.init_scripts) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    UserScriptPtr script(s.bridge_world ? webkit_user_script_new_for_world(s.source.c_str(), frames, when,
                                                                           world.c_str(), nullptr, nullptr)
                                        : webkit_user_script_new(s.source.c_str(), frames, when, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                   settings.get(), "user-content-manager", content.get(), nullptr));
  if (!view_widget) return nullptr;
  w->view = WEBKIT_WEB_VIEW(view_widget);
  if (d.transparent || d.background_color) {
    GdkRGBA bg{0, 0, 0, 0};
    if (!d.transparent) {
      const Rgba& c = *d.background_color;
      bg = GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha == 0 ? 0.0 : 1.0};
    }
    webkit_web_view_set_background_color(w->view, &bg);
  }
  gtk_container_add(GTK_CONTAINER(w->window), view_widget);
  gtk_widget_show(view_widget);

  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view_widget, "load-failed", G_CALLBACK(on_own_origin_load_failed), w);
  g_signal_connect(view_widget, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(view_widget, "notify::uri", G_CALLBACK(on_uri_changed), w);
  g_signal_connect(view_widget, "create", G_CALLBACK(on_create), w);
  g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view_widget, "authenticate", G_CALLBACK(on_authenticate), nullptr);
  return view_widget;
}

}  // namespace skelvane::shell::gtk
