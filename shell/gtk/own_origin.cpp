// The client's own origin on GTK. The engine resolves every name under
// .localhost to this machine, so a server listening there would serve the
// pages the bridge counts as the client's own. A content rule of the engine
// stops every request to that name (any scheme the rule names, any port, any
// frame, any kind of load) before it leaves; a page load stopped so shows the
// client's own answer. No window loads a page before the rule is in place.
#include <cstdio>
#include <memory>

#include "bridge/admission/admission.h"
#include "bridge/core/text.h"
#include "platform/url/url.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

struct OwnOriginGuard {
  enum class State { Making, Ready, Failed };
  GtkHost* host = nullptr;
  State state = State::Making;
  WebKitUserContentFilter* filter = nullptr;  // one reference, once Ready
  ~OwnOriginGuard() {
    if (filter) webkit_user_content_filter_unref(filter);
  }
};

namespace {

// ^<scheme>://([^/]*@)?<own host>\.?(:[0-9]*)?/ for http(s) and ws(s): a
// user name and a port may come between, and the name may end in the root's
// dot, which the resolver takes for the same name. The engine matches
// addresses in their parsed form (lower-case host, a path that begins with
// "/"); its rules know no alternatives, so each scheme pair has its own.
std::string rule_list() {
  const std::string own = bridge::own_origin_url(false);
  std::string host_pattern;
  for (char c : own.substr(own.find("://") + 3)) {
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) host_pattern += '\\';
    host_pattern += c;
  }
  std::string rules = "[";
  for (std::string_view scheme : {"https?", "wss?"}) {
    const std::string pattern = "^" + std::string(scheme) + "://([^/]*@)?" + host_pattern + "\\.?(:[0-9]*)?/";
    if (rules.size() > 1) rules += ",";
    rules += "{\"trigger\":{\"url-filter\":" + bridge::json_quote(pattern) + "},\"action\":{\"type\":\"block\"}}";
  }
  return rules + "]";
}

// The engine keeps compiled rules in files: in the client's data folder,
// else in a folder of this process's own.
std::string store_folder(const std::optional<std::string>& data_folder) {
  if (data_folder) {
    GCharPtr rules(g_build_filename(data_folder->c_str(), "content-rules", nullptr));
    if (g_mkdir_with_parents(rules.get(), 0700) == 0) return rules.get();
  }
  GErrorPtr error;
  GCharPtr temp(g_dir_make_tmp("skelvane-rules-XXXXXX", error.out()));
  return temp ? std::string(temp.get()) : std::string();
}

void guard(GtkHost::Window* w, WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w->view), filter);
  if (w->waiting_uri) {
    const std::string uri = std::move(*w->waiting_uri);
    w->waiting_uri.reset();
    webkit_web_view_load_uri(w->view, uri.c_str());
  }
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<OwnOriginGuard>> weak(static_cast<std::weak_ptr<OwnOriginGuard>*>(data));
  GErrorPtr error;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out());
  std::shared_ptr<OwnOriginGuard> g = weak->lock();
  if (!g) {
    if (filter) webkit_user_content_filter_unref(filter);
    return;
  }
  if (!filter) {
    g->state = OwnOriginGuard::State::Failed;
    std::fprintf(stderr,
                 "Skelvane: the rule that keeps the client's own origin could not be made (%s); no page is "
                 "loaded\n",
                 error.message());
    return;
  }
  g->filter = filter;
  g->state = OwnOriginGuard::State::Ready;
  for (const auto& [label, w] : HostAccess::windows(g->host)) guard(w.get(), filter);
}

}  // namespace

std::shared_ptr<OwnOriginGuard> make_own_origin_guard(GtkHost* host, const std::optional<std::string>& data_folder) {
  auto g = std::make_shared<OwnOriginGuard>();
  g->host = host;
  const std::string folder = store_folder(data_folder);
  if (folder.empty()) {
    g->state = OwnOriginGuard::State::Failed;
    std::fprintf(stderr, "Skelvane: no folder for the rule that keeps the client's own origin; no page is loaded\n");
    return g;
  }
  GObjectPtr<WebKitUserContentFilterStore> store(webkit_user_content_filter_store_new(folder.c_str()));
  const std::string rules = rule_list();
  GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
  webkit_user_content_filter_store_save(store.get(), "own-origin", source.get(), nullptr, on_saved,
                                        new std::weak_ptr<OwnOriginGuard>(g));
  return g;
}

void load_when_guarded(GtkHost::Window* w, const std::string& uri) {
  const OwnOriginGuard* g = HostAccess::own_origin(w->host);
  if (g && g->state == OwnOriginGuard::State::Ready) {
    webkit_web_view_load_uri(w->view, uri.c_str());
  } else {
    w->waiting_uri = uri;  // the latest address asked for
  }
}

void guard_own_origin(GtkHost::Window* w) {
  const OwnOriginGuard* g = HostAccess::own_origin(w->host);
  if (g && g->state == OwnOriginGuard::State::Ready) guard(w, g->filter);
}

gboolean on_own_origin_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  if (!uri) return FALSE;
  auto address = url::parse(uri);
  if (!address.ok() || address->host_kind() != url::HostKind::Domain ||
      !bridge::is_own_origin_host(address->hostname())) {
    return FALSE;
  }
  webkit_web_view_load_alternate_html(view, own_origin_response().body_text().c_str(), uri, nullptr);
  return TRUE;
}

}  // namespace skelvane::shell::gtk
