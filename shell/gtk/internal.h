// The GTK host's own parts, for the files of shell/gtk alone: the record of
// one window and what each concern's file gives the others. Main thread only,
// but where a function says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/page_requests.h"
#include "shell/core/recovery.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_host.h"

namespace skelvane::shell::gtk {

// The host's private members, for the signal handlers of every file.
struct HostAccess {
  static HostCallbacks* callbacks(GtkHost* host) { return host->callbacks_; }
  static GtkHost::Window* find(GtkHost* host, std::string_view label) { return host->find(label); }
  static GtkHost::Window* by_view(GtkHost* host, WebKitWebView* view);
  static void forget(GtkHost* host, GtkHost::Window* window) { host->forget(window); }
  static auto& windows(GtkHost* host) { return host->windows_; }
  static auto& contexts(GtkHost* host) { return host->contexts_; }
  static std::mutex& contexts_mutex(GtkHost* host) { return host->contexts_mutex_; }
  static const OwnOriginGuard* own_origin(GtkHost* host) { return host->own_origin_.get(); }
};

struct GtkHost::Window {
  GtkHost* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The URI of the document now in the view: taken at commit, and from
  // same-document changes only while no other load is under way, so a message
  // is never credited to a document that has not replaced its poster yet.
  std::string committed_uri;
  // A main-frame navigation has started and neither committed nor failed:
  // scripts wait, and are dropped at its commit or handed over at its end.
  bool provisional = false;
  // The address to load once the own origin's rule is in place.
  std::optional<std::string> waiting_uri;
  int width = -1, height = -1, x = INT32_MIN, y = INT32_MIN;
  GdkWindowState state = GdkWindowState(0);
  // What GTK keeps no getter for, as the description said.
  bool maximizable = true, minimizable = true, always_on_top = false;
  // A frameless window's resize edges: only the top strip, always as the top
  // edge, when it keeps its shadow; else a ring all around. The cursor the
  // view had before the pointer came onto an edge, while it is there.
  bool top_edge_mode = true;
  GObjectPtr<GdkCursor> cursor_before_edge;
  bool on_edge = false;
  std::optional<LogicalSize> min_size, max_size;
  // A size asked for and not yet confirmed by the window system, so that a
  // centring right after it centres the new size.
  std::optional<std::pair<int, int>> requested_size;
  // Scripts waiting to be handed to the engine together, all of one world,
  // and earlier batches held back by a navigation under way. A batch held
  // has its evaluation's number already, so that answers given meanwhile
  // wait for it as for one handed over.
  struct ScriptBatch {
    std::string text;
    size_t scripts = 0;
    bool bridge_world = false;
    uint64_t number = 0;  // 0: none yet
  };
  ScriptBatch scripts;
  std::vector<ScriptBatch> held_scripts;
  // The ipc scheme's requests under way, parked, or waiting for the scripts
  // handed over before their answers; they end with the window.
  PageRequests<GObjectPtr<WebKitURISchemeRequest>> requests{request_host()};
  bool dark = false;  // the theme last reported to the pages
  // Reloads after the page's renderer ended, bounded as on Windows.
  RecoveryBudget reloads;
  // A drag of files over the view, when the shell handles drops itself: the
  // drag's context (compared, never used after the drag), its paths once the
  // source gave them, and where the pointer was last.
  bool drop_handling = true;
  GdkDragContext* drag = nullptr;
  std::optional<std::vector<std::string>> drag_paths;
  bool drag_entered = false, dropping = false;
  PhysicalPosition drag_position;

  HostCallbacks* callbacks() const { return HostAccess::callbacks(host); }
  // How its requests are answered and reach the main thread (ipc.cpp).
  PageRequestHost<GObjectPtr<WebKitURISchemeRequest>> request_host();
  // Tells the application of an event of this window, when one listens.
  void report(WindowEvent event) const;
};

// window.cpp: the native window.
double scale_of(GtkWidget* widget);
GdkMonitor* primary_monitor();
MonitorInfo monitor_info(GdkMonitor* monitor);
// Sets up the window's title, flags, size, limits, place, background and icon.
void set_up_native_window(GtkHost::Window* w, const WindowDescription& d);
void connect_window_signals(GtkHost::Window* w);

// frameless.cpp: moves and resizes of a frameless window by the pointer.
void start_move_once_dragged(GtkWindow* window, GdkDevice* pointer);
void connect_resize_edges(GtkHost::Window* w, GtkWidget* view);

// web_view.cpp: the engine context of a data folder (shared by the windows
// that name it, so they name one proxy) or of one incognito window, and the
// web view that fills the window, or none when the engine made none.
Result<GObjectPtr<WebKitWebContext>> web_context_for(GtkHost* host, const WindowDescription& d);
GtkWidget* make_web_view(GtkHost::Window* w, const WindowDescription& d, WebKitWebContext* context);

// ipc.cpp: the two roads from a page to the host, the ipc scheme and posted
// messages.
void register_ipc_scheme(GtkHost* host, WebKitWebContext* context);
void connect_posted_messages(GtkHost::Window* w, WebKitUserContentManager* content, const char* world);
void finish_request(WebKitURISchemeRequest* request, const ProtocolResponse& response);

// own_origin.cpp: every request to the client's own origin stopped by a
// content rule of the engine, made once per host; a window loads its first
// page only once the rule is on its view, and a page load stopped by it shows
// the client's own answer (connected to "load-failed").
// The rules are kept in `data_folder` (else in a temporary folder).
std::shared_ptr<OwnOriginGuard> make_own_origin_guard(GtkHost* host, const std::optional<std::string>& data_folder);
void guard_own_origin(GtkHost::Window* w);
void load_when_guarded(GtkHost::Window* w, const std::string& uri);
gboolean on_own_origin_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer data);

// scripts.cpp: scripts the application has a page run, in the page's world
// or the bridge's, batched while the engine evaluates and held while a
// main-frame navigation is under way.
void queue_script(GtkHost::Window* w, std::string_view script, bool bridge_world);
void evaluate_pending_scripts(GtkHost::Window* w);
// A main-frame navigation started: scripts wait from now on.
void hold_scripts(GtkHost::Window* w);
// Scripts meant for the document a navigation has just replaced.
void drop_pending_scripts(GtkHost::Window* w);

// drops.cpp: files dragged onto the view.
void connect_drops(GtkHost::Window* w, GtkWidget* view);

// theme.cpp: the light or dark theme windows are drawn in.
bool dark_theme();
void watch_theme(GtkHost* host);
void stop_watching_theme(GtkHost* host);

}  // namespace skelvane::shell::gtk
