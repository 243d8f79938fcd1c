#include "shell/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <tuple>

#include "shell/core/bridge_link.h"
#include "platform/common/limits.h"
#include "shell/core/geometry.h"

namespace skelvane::shell::gtk {

struct GtkHost::Window {
  GtkHost* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The URI of the document now in the view: taken at commit, and from
  // same-document changes only while no other load is under way, so a message
  // is never credited to a document that has not replaced its poster yet.
  std::string committed_uri;
  bool provisional = false;
  int width = -1, height = -1, x = INT32_MIN, y = INT32_MIN;
  GdkWindowState state = GdkWindowState(0);
  // What GTK keeps no getter for, as the description said.
  bool maximizable = true, minimizable = true, always_on_top = false;
  // A frameless window's resize edges: only the top strip, always as the top
  // edge, when it keeps its shadow; else a ring all around. The cursor the
  // view had before the pointer came onto an edge, while it is there.
  bool top_edge_mode = true;
  GdkCursor* cursor_before_edge = nullptr;
  bool on_edge = false;
  ~Window() {
    if (cursor_before_edge) g_object_unref(cursor_before_edge);
  }
  std::optional<LogicalSize> min_size, max_size;
  // A size asked for and not yet confirmed by the window system, so that a
  // centring right after it centres the new size.
  std::optional<std::pair<int, int>> requested_size;
  // Protocol requests left unanswered, oldest first, with their body sizes:
  // ended with the window, or the oldest past the bounds.
  std::deque<std::pair<WebKitURISchemeRequest*, size_t>> parked;
  size_t parked_bytes = 0;
  // Scripts handed over in this main-loop turn, evaluated together at its end.
  std::string scripts;
  bool scripts_due = false;
  // Evaluations handed to the engine and not yet done, and the protocol
  // replies that wait for them: a reply never overtakes a script handed
  // over before it (the registration of a listener before the answer to
  // its listen), as the page would then act on a state not yet there.
  int evaluating = 0;
  std::deque<std::pair<WebKitURISchemeRequest*, ProtocolResponse>> held;
  bool dark = false;  // the theme last reported to the pages
  // A drag of files over the view, when the shell handles drops itself: the
  // drag's context (compared, never used after the drag), its paths once the
  // source gave them, and where the pointer was last.
  bool drop_handling = true;
  GdkDragContext* drag = nullptr;
  std::optional<std::vector<std::string>> drag_paths;
  bool drag_entered = false, dropping = false;
  PhysicalPosition drag_position;
};

namespace {

GtkHost::Window* window_of_view(const std::map<std::string, std::unique_ptr<GtkHost::Window>, std::less<>>& windows,
                                WebKitWebView* view) {
  for (const auto& [label, w] : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

double scale_of(GtkWidget* widget) { return gtk_widget_get_scale_factor(widget); }

// The theme windows are drawn in: the dark variant when the settings or the
// GTK_THEME override ask for it, or when the theme's own name says so.
bool dark_theme() {
  const char* forced = std::getenv("GTK_THEME");
  if (forced && *forced) return std::strstr(forced, ":dark") || std::strstr(forced, "-dark") || std::strstr(forced, "-Dark");
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  bool dark = prefer_dark;
  if (name) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    g_free(name);
  }
  return dark;
}

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  info.name = model ? model : "";
  info.scale_factor = scale;
  info.area = {g.x * scale, g.y * scale, g.width * scale, g.height * scale};
  info.work_area = {w.x * scale, w.y * scale, w.width * scale, w.height * scale};
  return info;
}

// Centres by the shared formula in physical pixels, then moves in GTK's
// logical pixels.
void centre_in(GtkWindow* window, GdkMonitor* monitor, PhysicalSize outer) {
  if (!monitor) return;
  MonitorInfo info = monitor_info(monitor);
  PhysicalPoint p = centred_position(info.work_area, outer, 0);
  gtk_window_move(window, static_cast<int>(p.x / info.scale_factor), static_cast<int>(p.y / info.scale_factor));
}

void apply_icon(GtkWindow* window, const IconPixels& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width * 4));
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// Reads at most `bound` + 1 bytes: one byte past the bound tells the bridge
// that the body is too long, without holding all of it.
std::vector<uint8_t> read_stream(GInputStream* stream, size_t bound) {
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  while (out.size() <= bound) {
    size_t want = std::min(sizeof buffer, bound + 1 - out.size());
    gssize n = g_input_stream_read(stream, buffer, want, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// A request kept until the bridge answers; one that is never answered is
// parked with its window, so the page sees no reply.
struct PendingRequest {
  GtkHost* host;
  std::string label;
  WebKitURISchemeRequest* request;
  size_t body_bytes;
  bool answered = false;
};

// The drag call comes after the press, through the page. As with the
// toolkit's own title bars, the window manager gets the pointer only once it
// moves past the drag threshold with the button still held: a click without
// motion (half of a double click) never becomes a move, and a move begun after
// the release would stick the window to the pointer until the next click.
struct PendingMove {
  GtkWindow* window;  // referenced
  GdkDevice* pointer;
  int x, y, threshold;
};

bool pointer_state(GdkDevice* pointer, int& x, int& y) {
  GdkModifierType buttons = GdkModifierType(0);
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &buttons);
  return (buttons & GDK_BUTTON1_MASK) != 0;
}

gboolean poll_pending_move(gpointer data) {
  auto* m = static_cast<PendingMove*>(data);
  int x = 0, y = 0;
  if (!pointer_state(m->pointer, x, y) || !gtk_widget_get_realized(GTK_WIDGET(m->window))) return G_SOURCE_REMOVE;
  if (std::abs(x - m->x) < m->threshold && std::abs(y - m->y) < m->threshold) return G_SOURCE_CONTINUE;
  gtk_window_begin_move_drag(m->window, 1, m->x, m->y, GDK_CURRENT_TIME);
  return G_SOURCE_REMOVE;
}

void start_move_once_dragged(GtkWindow* window, GdkDevice* pointer) {
  int x = 0, y = 0;
  if (!pointer_state(pointer, x, y)) return;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  auto* m = new PendingMove{GTK_WINDOW(g_object_ref(window)), pointer, x, y, std::max(1, threshold)};
  g_timeout_add_full(G_PRIORITY_DEFAULT, 10, poll_pending_move, m, [](gpointer data) {
    auto* m = static_cast<PendingMove*>(data);
    g_object_unref(m->window);
    delete m;
  });
}

// The frame thickness of the resize edges, in logical pixels.
constexpr double kResizeFrame = 4;

// The edge of a frameless, resizable window at a point of its client area
// (logical pixels), or none. A maximised or full-screen window has none.
std::optional<GdkWindowEdge> resize_edge_at(GtkWindow* window, GdkWindowState state, bool top_edge_mode, double x,
                                            double y) {
  if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window)) return std::nullopt;
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  const double width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
  const double height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
  const bool top = y < kResizeFrame;
  // The top strip alone, from end to end.
  if (top_edge_mode) return top ? std::optional(GDK_WINDOW_EDGE_NORTH) : std::nullopt;
  const bool left = x < kResizeFrame, right = x >= width - kResizeFrame;
  const bool bottom = y >= height - kResizeFrame;
  if ((left && right) || (top && bottom)) return std::nullopt;
  if (top) return left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
  if (bottom) return left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* edge_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

void finish_request(WebKitURISchemeRequest* request, const ProtocolResponse& response) {
  auto* copy = new std::vector<uint8_t>(response.body);
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(response.body.size()));
  webkit_uri_scheme_response_set_status(r, guint(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(r, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// An empty 500 with the access-control headers of every reply: the page's
// fetch resolves, where a load error would make the bridge send the same
// call again by posted message.
}  // namespace

// Signal handlers reach the host's private members through this.
struct HostAccess {
  static GtkHost::Window* by_view(GtkHost* host, WebKitWebView* view) { return window_of_view(host->windows_, view); }
  static HostCallbacks* callbacks(GtkHost* host) { return host->callbacks_; }
  static void forget(GtkHost* host, GtkHost::Window* w) { host->forget(w); }
  static GtkHost::Window* find(GtkHost* host, std::string_view label) { return host->find(label); }

  // Keeps a request that got no answer; past the bounds the oldest kept one
  // gets an empty 500 that its page can read.
  static void park(GtkHost::Window* w, WebKitURISchemeRequest* request, size_t body_bytes) {
    w->parked.emplace_back(request, body_bytes);
    w->parked_bytes += body_bytes;
    while (w->parked.size() > limits::parked_page_requests || w->parked_bytes > limits::parked_page_request_bytes) {
      auto [oldest, bytes] = w->parked.front();
      w->parked.pop_front();
      w->parked_bytes -= bytes;
      finish_request(oldest, dropped_call_response());
      g_object_unref(oldest);
    }
  }

  // Scripts still to be handed to the engine go now; a reply waits until
  // every evaluation begun before it is done.
  static void answer_in_order(GtkHost::Window* w, WebKitURISchemeRequest* request, ProtocolResponse response) {
    if (w) evaluate_pending_scripts(w);
    if (!w || w->evaluating == 0) {
      finish_request(request, response);
      return;
    }
    w->held.emplace_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(response));
  }

  static void evaluate_pending_scripts(GtkHost::Window* w) {
    if (w->scripts.empty()) return;
    std::string text = std::move(w->scripts);
    w->scripts.clear();
    struct Evaluation {
      GtkHost* host;
      std::string label;
      WebKitWebView* view;
    };
    ++w->evaluating;
    webkit_web_view_evaluate_javascript(
        w->view, text.c_str(), gssize(text.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* e = static_cast<Evaluation*>(data);
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          GtkHost::Window* w = HostAccess::find(e->host, e->label);
          if (w && w->view == e->view && --w->evaluating == 0) {
            auto held = std::move(w->held);
            w->held.clear();
            for (auto& [request, response] : held) {
              finish_request(request, response);
              g_object_unref(request);
            }
          }
          delete e;
        },
        new Evaluation{w->host, w->label, w->view});
  }

  // Nothing a page may start writes a file: the launcher has no use for
  // downloads and never asks the user where one should go.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    GtkHost::Window* w = by_view(host, webkit_uri_scheme_request_get_web_view(request));
    if (!w || !host->callbacks_) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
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
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        req.headers.emplace_back(name, value);
        if (g_ascii_strcasecmp(name, "Origin") == 0 && req.origin.empty()) req.origin = value;
      }
    }
    // The engine hands over a stream of its own for each call; kept, it would
    // hold the whole body for the life of the process.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      req.body = read_stream(body, limits::page_body_bytes);
      g_object_unref(body);
    }
    req.webview_label = w->label;
    req.page_url = w->committed_uri;

    auto pending = std::shared_ptr<PendingRequest>(
        new PendingRequest{host, w->label, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), req.body.size()},
        [](PendingRequest* p) {
          // Runs wherever the last copy of the responder goes; the engine's
          // objects are touched on the main thread only, at once when there.
          auto release = [](gpointer d) -> gboolean {
            auto* p = static_cast<PendingRequest*>(d);
            GtkHost::Window* w = p->answered ? nullptr : find(p->host, p->label);
            if (w) {
              park(w, p->request, p->body_bytes);
            } else {
              g_object_unref(p->request);
            }
            delete p;
            return G_SOURCE_REMOVE;
          };
          if (p->host->is_main_thread()) {
            release(p);
          } else {
            g_idle_add(release, p);
          }
        });
    ProtocolResponder respond = [pending](ProtocolResponse response) {
      struct Job {
        std::shared_ptr<PendingRequest> pending;
        ProtocolResponse response;
      };
      auto* job = new Job{pending, std::move(response)};
      auto run = [](gpointer d) -> gboolean {
        auto* job = static_cast<Job*>(d);
        if (!job->pending->answered) {
          job->pending->answered = true;
          answer_in_order(find(job->pending->host, job->pending->label), job->pending->request,
                          std::move(job->response));
        }
        delete job;
        return G_SOURCE_REMOVE;
      };
      if (job->pending->host->is_main_thread()) {
        run(job);
      } else {
        g_idle_add(run, job);
      }
    };
    host->callbacks_->protocol_request(std::move(req), std::move(respond));
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // Only the bridge's sending half can post: the posting document's address
    // as that world reads it, a line break, and the message's text.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value) || !w->host->callbacks_) return;
    // A UTF-16 unit is at least one byte of UTF-8: a text longer in units than
    // the bridge reads is refused by its length, never copied out of the engine.
    constexpr size_t most = limits::page_address_bytes + 1 + limits::page_json_bytes;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    if (units > double(most)) {
      PostedMessage refused{w->label, {}, {}};
      refused.too_long = size_t(units) - limits::page_address_bytes - 1;
      w->host->callbacks_->posted_message(std::move(refused));
      return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);  // as UTF-8, with any NUL the text holds
    if (!bytes) return;
    gsize size = 0;
    const char* posted = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view all(posted ? posted : "", posted ? size : 0);
    if (const size_t line = all.find('\n'); line != std::string_view::npos) {
      w->host->callbacks_->posted_message(
          PostedMessage{w->label, std::string(all.substr(0, line)), std::string(all.substr(line + 1))});
    }
    g_bytes_unref(bytes);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->provisional = true;
    if (event == WEBKIT_LOAD_COMMITTED) {
      // Scripts not yet handed over were meant for the document just left.
      w->scripts.clear();
      w->provisional = false;
      const char* uri = webkit_web_view_get_uri(view);
      w->committed_uri = uri ? uri : "";
      if (w->host->callbacks_) w->host->callbacks_->document_started(w->label);
    }
  }

  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (w->provisional) return;
    const char* uri = webkit_web_view_get_uri(view);
    w->committed_uri = uri ? uri : "";
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    int width, height, x, y;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    double scale = scale_of(widget);
    HostCallbacks* cb = w->host->callbacks_;
    if (width != w->width || height != w->height) w->requested_size.reset();
    if ((width != w->width || height != w->height) && cb) {
      w->width = width;
      w->height = height;
      cb->window_event(WindowEvent{WindowEventKind::Resized, w->label, std::llround(width * scale),
                                   std::llround(height * scale), scale});
    }
    if ((x != w->x || y != w->y) && cb) {
      w->x = x;
      w->y = y;
      cb->window_event(
          WindowEvent{WindowEventKind::Moved, w->label, std::llround(x * scale), std::llround(y * scale), scale});
    }
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (w->host->callbacks_)
      w->host->callbacks_->window_event(
          WindowEvent{event->in ? WindowEventKind::Focused : WindowEventKind::Blurred, w->label, 0, 0, 1.0});
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkHost::Window*>(data)->state = event->new_window_state;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (!w->host->callbacks_) return FALSE;
    return w->host->callbacks_->close_requested(w->label) ? FALSE : TRUE;
  }

  // Files dragged onto the view. A drag that offers no file list is the
  // engine's (a drag inside the page); one that does never reaches the
  // engine, so a dropped file cannot navigate the page.
  static bool offers_files(GdkDragContext* context) {
    static GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
  }

  static void report(GtkHost::Window* w, WindowEvent event) {
    event.label = w->label;
    if (w->host->callbacks_) w->host->callbacks_->window_event(event);
  }

  static void end_drag(GtkHost::Window* w) {
    w->drag = nullptr;
    w->drag_paths.reset();
    w->drag_entered = w->dropping = false;
  }

  // Where the pointer is over the window, in physical pixels. The signal's
  // own point is whole logical pixels, which at scale 2 loses every odd
  // physical one; the pointer's place says it exactly.
  static PhysicalPosition physical(GtkWidget* widget, int x, int y) {
    const double scale = scale_of(widget);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!window || !pointer) return PhysicalPosition{x * scale, y * scale};
    double px = x, py = y;
    gdk_window_get_device_position_double(window, pointer, &px, &py, nullptr);
    return PhysicalPosition{px * scale, py * scale};
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (!w->drop_handling || !offers_files(context)) return FALSE;
    w->drag_position = physical(widget, x, y);
    if (w->drag != context) {
      end_drag(w);
      w->drag = context;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (w->drag_entered) {
      WindowEvent e;
      e.kind = WindowEventKind::DragMoved;
      e.position = w->drag_position;
      report(w, std::move(e));
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (context != w->drag) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    if (w->dropping) {
      WindowEvent e;
      e.kind = WindowEventKind::DragDropped;
      e.paths = std::move(paths);
      e.position = w->drag_position;
      const bool any = !e.paths.empty();
      if (any) report(w, std::move(e));
      gtk_drag_finish(context, any, FALSE, time);
      end_drag(w);
      return;
    }
    w->drag_paths = paths;
    if (!w->drag_entered && !paths.empty()) {
      w->drag_entered = true;
      WindowEvent e;
      e.kind = WindowEventKind::DragEntered;
      e.paths = std::move(paths);
      e.position = w->drag_position;
      report(w, std::move(e));
    }
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (context != w->drag) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also leaves just before a drop: the leave counts only when no drop
    // follows in the same turn of the loop.
    struct Leave {
      GtkHost* host;
      std::string label;
      GdkDragContext* context;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* leave = static_cast<Leave*>(p);
          GtkHost::Window* w = find(leave->host, leave->label);
          if (w && w->drag == leave->context && !w->dropping) {
            const bool entered = w->drag_entered;
            end_drag(w);
            if (entered) report(w, WindowEvent{WindowEventKind::DragLeft, {}, 0, 0, 1.0});
          }
          delete leave;
          return G_SOURCE_REMOVE;
        },
        new Leave{w->host, w->label, context});
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (!w->drop_handling || !offers_files(context)) return FALSE;
    w->drag = context;
    w->dropping = true;
    w->drag_position = physical(widget, x, y);
    if (!w->drag_paths) {
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
      return TRUE;
    }
    WindowEvent e;
    e.kind = WindowEventKind::DragDropped;
    e.paths = *w->drag_paths;
    e.position = w->drag_position;
    const bool any = !e.paths.empty();
    end_drag(w);
    if (any) report(w, std::move(e));
    gtk_drag_finish(context, any, FALSE, time);
    return TRUE;
  }

  // The theme setting changed (the desktop's settings daemon or the
  // application): each window whose theme now differs tells its pages.
  static void on_theme_setting(GObject*, GParamSpec*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const bool dark = dark_theme();
    std::vector<std::string> changed;
    for (auto& [label, w] : host->windows_) {
      if (w->dark == dark) continue;
      w->dark = dark;
      changed.push_back(label);
    }
    for (const auto& label : changed) {
      GtkHost::Window* w = find(host, label);
      if (!w) continue;
      WindowEvent e{WindowEventKind::ThemeChanged, {}, 0, 0, 1.0};
      e.dark = dark;
      report(w, std::move(e));
    }
  }

  // The resize edges take the pointer before the page: a press there
  // resizes the window from that edge, and the page sees neither the press
  // nor the motion over an edge.
  static std::optional<GdkWindowEdge> edge_under(GtkHost::Window* w, GtkWidget* view, double x, double y) {
    int vx = 0, vy = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(w->window), 0, 0, &vx, &vy);
    return resize_edge_at(w->window, w->state, w->top_edge_mode, x + vx, y + vy);
  }

  static void leave_edge(GtkHost::Window* w, GdkWindow* view_window) {
    if (!w->on_edge) return;
    w->on_edge = false;
    if (view_window) gdk_window_set_cursor(view_window, w->cursor_before_edge);
    if (w->cursor_before_edge) g_object_unref(w->cursor_before_edge);
    w->cursor_before_edge = nullptr;
  }

  static gboolean on_edge_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    auto edge = edge_under(w, view, event->x, event->y);
    if (!edge) return FALSE;
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
      gtk_window_begin_resize_drag(w->window, *edge, int(event->button), int(event->x_root), int(event->y_root),
                                   event->time);
    return TRUE;
  }

  static gboolean on_edge_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    GdkWindow* view_window = gtk_widget_get_window(view);
    auto edge = edge_under(w, view, event->x, event->y);
    if (!edge) {
      leave_edge(w, view_window);
      return FALSE;
    }
    if (view_window) {
      if (!w->on_edge) {
        GdkCursor* before = gdk_window_get_cursor(view_window);
        w->cursor_before_edge = before ? GDK_CURSOR(g_object_ref(before)) : nullptr;
        w->on_edge = true;
      }
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(view_window), edge_cursor_name(*edge));
      gdk_window_set_cursor(view_window, cursor);
      if (cursor) g_object_unref(cursor);
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    GtkHost* host = w->host;
    std::string label = w->label;
    host->forget(w);
    if (host->callbacks_) host->callbacks_->window_destroyed(label);
  }
};

std::optional<std::string> local_data_folder(std::string_view app_id) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return (base / std::string(app_id)).string();
}

bool web_runtime_installed() {
  const char* env = std::getenv("WEBKIT_EXEC_PATH");
  std::string dir = env && *env ? env : SKELVANE_WEBKIT_EXEC_DIR;
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    std::string path = dir + "/" + helper;
    if (access(path.c_str(), X_OK) != 0) return false;
  }
  return true;
}

void show_missing_runtime_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             "Could not find the WebView2 Runtime.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_message_dialog_format_secondary_markup(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Make sure it is installed or download it from <a "
      "href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2\">"
      "https://developer.microsoft.com/en-us/microsoft-edge/webview2</a>\n\n"
      "You may have it installed on another user account, but it is not available for this one.\n");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()), runtime_installed_(web_runtime_installed()) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* name : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      g_signal_connect(settings, name, G_CALLBACK(HostAccess::on_theme_setting), this);
  }
}

GtkHost::~GtkHost() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
    for (auto& parked : w->parked) g_object_unref(parked.first);
    for (auto& held : w->held) g_object_unref(held.first);
  }
  if (loop_) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void GtkHost::attach(HostCallbacks& callbacks) { callbacks_ = &callbacks; }

bool GtkHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkHost::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    if (wake_pending_) return;
    wake_pending_ = true;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* host = static_cast<GtkHost*>(data);
        {
          std::lock_guard lock(host->wake_mutex_);
          host->wake_pending_ = false;
        }
        if (host->callbacks_) host->callbacks_->run_queued();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

int GtkHost::run_loop(std::function<void()> on_ready) {
  auto* loop = g_main_loop_new(nullptr, FALSE);
  loop_ = loop;
  on_ready();
  if (!quit_requested_) g_main_loop_run(loop);
  return exit_code_;
}

void GtkHost::quit(int code) {
  if (quit_requested_) return;
  quit_requested_ = true;
  exit_code_ = code;
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

Result<void> GtkHost::prepare_page(WindowDescription& d) {
  if (!d.data_directory) d.data_directory = options_.data_folder ? options_.data_folder : local_data_folder(options_.app_id);
  if (!d.data_directory) return {};
  // Made, with its parents, only when it cannot be read.
  struct stat st;
  if (stat(d.data_directory->c_str(), &st) == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(*d.data_directory, ec);
  if (ec) return Error{"io error: " + ec.message() + " (" + *d.data_directory + ")"};
  return {};
}

WebKitWebContext* GtkHost::context_for(const std::optional<std::string>& folder, bool incognito) {
  auto set_up = [this](WebKitWebContext* ctx) {
    webkit_web_context_register_uri_scheme(ctx, std::string(kIpcScheme).c_str(), HostAccess::on_ipc_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    // Secure, so https pages may call it; CORS-enabled, so they may fetch it.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
    g_signal_connect(ctx, "download-started", G_CALLBACK(HostAccess::on_download_started), nullptr);
  };
  if (incognito) {
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    set_up(ctx);
    return ctx;  // owned by its one web view
  }
  std::string key = folder.value_or("");
  std::lock_guard lock(contexts_mutex_);
  auto it = contexts_.find(key);
  if (it != contexts_.end()) return it->second;
  WebKitWebContext* ctx;
  if (key.empty()) {
    ctx = webkit_web_context_new();
  } else {
    std::string cache = (std::filesystem::path(key) / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  set_up(ctx);
  contexts_.emplace(key, ctx);  // kept for the life of the process
  return ctx;
}

Result<void> GtkHost::create_window(const WindowDescription& d) {
  if (!runtime_installed_) {
    show_missing_runtime_dialog();
    return Error{std::string(kMissingRuntimeError)};
  }
  // The data folder was fixed and made when the page was prepared.
  WebKitWebContext* ctx = context_for(d.data_directory, d.incognito);

  auto w = std::make_unique<Window>();
  w->host = this;
  w->label = d.label;
  w->maximizable = d.maximizable;
  w->minimizable = d.minimizable;
  w->always_on_top = d.always_on_top;
  w->min_size = d.min_inner_size;
  w->max_size = d.max_inner_size;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return Error{"runtime error: failed to create window"};
  GtkWindow* window = GTK_WINDOW(widget);
  w->window = window;
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_accept_focus(window, d.focusable);
  gtk_window_set_focus_on_map(window, d.focus);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);

  GdkMonitor* monitor = primary_monitor();
  double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
  PhysicalSize inner = initial_inner_size(d, scale);
  gtk_window_set_default_size(window, int(inner.width / scale), int(inner.height / scale));
  GdkGeometry hints{};
  int mask = 0;
  if (d.min_inner_size) {
    hints.min_width = int(d.min_inner_size->width);
    hints.min_height = int(d.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_inner_size) {
    hints.max_width = int(d.max_inner_size->width);
    hints.max_height = int(d.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
  if (d.position) {
    gtk_window_move(window, int(d.position->x), int(d.position->y));
  } else if (d.center) {
    centre_in(window, monitor, inner);
  }
  if (d.background_color) {
    const Rgba& c = *d.background_color;
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u,%u,%u); }", c.red, c.green, c.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (d.icon) apply_icon(window, *d.icon);

  // The web view.
  WebKitSettings* settings = webkit_settings_new();
  if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !d.javascript_disabled);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string world(kBridgeWorld);
  g_signal_connect(content, ("script-message-received::" + std::string(kMessageHandlerName)).c_str(),
                   G_CALLBACK(HostAccess::on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, std::string(kMessageHandlerName).c_str(), world.c_str());
  // Every script goes into the top frame only; the sending half, which holds
  // the key, into the bridge's own world, where no page script runs.
  for (const auto& s : d.init_scripts) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        s.bridge_world ? webkit_user_script_new_for_world(s.source.c_str(), frames, when, world.c_str(), nullptr, nullptr)
                       : webkit_user_script_new(s.source.c_str(), frames, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (d.incognito) g_object_unref(ctx);  // the view holds it
  if (!view_widget) {
    gtk_widget_destroy(widget);
    return Error{"runtime error: failed to create webview: the web view could not be made"};
  }
  w->view = WEBKIT_WEB_VIEW(view_widget);
  if (d.transparent || d.background_color) {
    GdkRGBA bg{0, 0, 0, 0};
    if (!d.transparent) {
      const Rgba& c = *d.background_color;
      bg = GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha == 0 ? 0.0 : 1.0};
    }
    webkit_web_view_set_background_color(w->view, &bg);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);

  Window* raw = w.get();
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(HostAccess::on_load_changed), raw);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(HostAccess::on_decide_policy), raw);
  g_signal_connect(view_widget, "notify::uri", G_CALLBACK(HostAccess::on_uri_changed), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(HostAccess::on_configure), raw);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(HostAccess::on_focus), raw);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(HostAccess::on_focus), raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(HostAccess::on_state), raw);
  g_signal_connect(widget, "delete-event", G_CALLBACK(HostAccess::on_delete), raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(HostAccess::on_destroy), raw);
  // Before the engine's own handlers, which then see no file drag at all.
  raw->drop_handling = d.drag_drop_enabled;
  raw->dark = dark_theme();
  g_signal_connect(view_widget, "drag-motion", G_CALLBACK(HostAccess::on_drag_motion), raw);
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(HostAccess::on_drag_data), raw);
  g_signal_connect(view_widget, "drag-leave", G_CALLBACK(HostAccess::on_drag_leave), raw);
  g_signal_connect(view_widget, "drag-drop", G_CALLBACK(HostAccess::on_drag_drop), raw);
  // Ahead of the engine's own handlers; they decide at each event whether
  // the window is frameless, resizable and not maximised.
  raw->top_edge_mode = d.shadow;
  if (!d.decorations) {
    g_signal_connect(view_widget, "button-press-event", G_CALLBACK(HostAccess::on_edge_press), raw);
    g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(HostAccess::on_edge_motion), raw);
  }
  windows_.emplace(d.label, std::move(w));

  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  if (d.url != "about:blank") webkit_web_view_load_uri(raw->view, d.url.c_str());
  if (d.visible) gtk_widget_show(widget);
  if (d.focus && d.visible) gtk_widget_grab_focus(view_widget);
  return {};
}

GtkHost::Window* GtkHost::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkHost::forget(Window* w) {
  auto it = windows_.find(w->label);
  if (it == windows_.end() || it->second.get() != w) return;
  // The view may still signal while GTK takes the window apart.
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  for (auto& parked : w->parked) g_object_unref(parked.first);
  for (auto& held : w->held) g_object_unref(held.first);
  windows_.erase(it);
}

GtkWindow* GtkHost::native_window(std::string_view label) const {
  Window* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* GtkHost::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

namespace {

void evaluate_scripts(GtkHost::Window* w) { HostAccess::evaluate_pending_scripts(w); }

}  // namespace

void GtkHost::flush_scripts(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  w->scripts_due = false;
  evaluate_scripts(w);
}

Result<void> GtkHost::apply(std::string_view label, const WindowOp& op) {
  Window* w = find(label);
  if (!w) return Error{"window not found"};
  GtkWindow* window = w->window;
  // Scripts of this turn go first, so every operation keeps its order.
  if (op.kind != WindowOpKind::EvaluateScript) evaluate_scripts(w);
  switch (op.kind) {
    case WindowOpKind::Show:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowOpKind::Hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case WindowOpKind::Unminimize:
      gtk_window_deiconify(window);
      break;
    case WindowOpKind::Minimize:
      gtk_window_iconify(window);
      break;
    case WindowOpKind::Focus:
      gtk_window_present(window);
      break;
    case WindowOpKind::Navigate:
      webkit_web_view_load_uri(w->view, op.text.c_str());
      break;
    case WindowOpKind::SetFullscreen:
      if (op.flag) {
        gtk_window_fullscreen(window);
      } else {
        gtk_window_unfullscreen(window);
      }
      break;
    case WindowOpKind::Maximize:
      gtk_window_maximize(window);
      break;
    case WindowOpKind::Unmaximize:
      gtk_window_unmaximize(window);
      break;
    case WindowOpKind::ToggleMaximize:
      // A window of fixed size is left alone; one that cannot be maximised is only restored.
      if (!gtk_window_get_resizable(window)) break;
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else if (w->maximizable) {
        gtk_window_maximize(window);
      }
      break;
    case WindowOpKind::SetSize: {
      int width = std::max(1, int(std::lround(op.size.width)));
      int height = std::max(1, int(std::lround(op.size.height)));
      if (w->min_size) {
        width = std::max(width, int(w->min_size->width));
        height = std::max(height, int(w->min_size->height));
      }
      if (w->max_size) {
        width = std::min(width, int(w->max_size->width));
        height = std::min(height, int(w->max_size->height));
      }
      int now_width, now_height;
      gtk_window_get_size(window, &now_width, &now_height);
      if (width != now_width || height != now_height) w->requested_size = std::pair{width, height};
      gtk_window_resize(window, width, height);
      break;
    }
    case WindowOpKind::Center: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      GdkMonitor* monitor =
          gdk ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk) : primary_monitor();
      int width, height;
      gtk_window_get_size(window, &width, &height);
      if (w->requested_size) std::tie(width, height) = *w->requested_size;
      double scale = scale_of(GTK_WIDGET(window));
      centre_in(window, monitor, PhysicalSize{int32_t(width * scale), int32_t(height * scale)});
      break;
    }
    case WindowOpKind::SetIcon:
      apply_icon(window, op.icon);
      break;
    case WindowOpKind::EvaluateScript:
      // Replies that are ready in one main-loop turn reach the page in one
      // evaluation, in order; each in its own block, so one that throws does
      // not stop the next.
      w->scripts += "try {\n";
      w->scripts += op.text;
      w->scripts += "\n} catch (e) { console.error(e); }\n";
      if (!w->scripts_due) {
        w->scripts_due = true;
        struct Due {
          GtkHost* host;
          std::string label;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
              auto* due = static_cast<Due*>(d);
              due->host->flush_scripts(due->label);
              return G_SOURCE_REMOVE;
            },
            new Due{this, w->label}, [](gpointer d) { delete static_cast<Due*>(d); });
      }
      break;
    case WindowOpKind::StartDragging: {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return Error{"no pointer device"};
      start_move_once_dragged(window, pointer);
      break;
    }
    case WindowOpKind::SetTitle:
      gtk_window_set_title(window, op.text.c_str());
      break;
    case WindowOpKind::Close:
      gtk_window_close(window);
      break;
    case WindowOpKind::Destroy:
      gtk_widget_destroy(GTK_WIDGET(window));
      break;
  }
  return {};
}

Result<WindowState> GtkHost::query(std::string_view label) {
  Window* w = find(label);
  if (!w) return Error{"window not found"};
  WindowState s;
  GtkWidget* widget = GTK_WIDGET(w->window);
  double scale = scale_of(widget);
  int x, y, width, height;
  gtk_window_get_position(w->window, &x, &y);
  gtk_window_get_size(w->window, &width, &height);
  s.scale_factor = scale;
  s.inner_x = s.outer_x = int32_t(x * scale);
  s.inner_y = s.outer_y = int32_t(y * scale);
  s.inner_width = uint32_t(width * scale);
  s.inner_height = uint32_t(height * scale);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_x = int32_t(frame.x * scale);
    s.outer_y = int32_t(frame.y * scale);
    s.outer_width = uint32_t(frame.width * scale);
    s.outer_height = uint32_t(frame.height * scale);
  } else {
    s.outer_width = s.inner_width;
    s.outer_height = s.inner_height;
  }
  s.visible = gtk_widget_get_visible(widget);
  s.focused = gtk_window_is_active(w->window);
  s.maximized = gtk_window_is_maximized(w->window);
  s.minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(w->window);
  s.resizable = gtk_window_get_resizable(w->window);
  s.maximizable = w->maximizable;
  s.minimizable = w->minimizable;
  s.closable = gtk_window_get_deletable(w->window);
  s.always_on_top = w->always_on_top || (w->state & GDK_WINDOW_STATE_ABOVE) != 0;
  s.enabled = gtk_widget_get_sensitive(widget);
  s.dark_theme = dark_theme();
  const char* title = gtk_window_get_title(w->window);
  s.title = title ? title : "";
  s.url = w->committed_uri;
  return s;
}

Result<PhysicalPosition> GtkHost::cursor_position() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Error{"no pointer device"};
  GdkScreen* screen = nullptr;
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, &screen, &x, &y);
  // GTK gives logical pixels of the whole screen; its scale is one integer.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), int(x), int(y));
  double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
  return PhysicalPosition{x * scale, y * scale};
}

std::vector<MonitorInfo> GtkHost::monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = primary_monitor();
  if (primary) out.push_back(monitor_info(primary));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) out.push_back(monitor_info(m));
  }
  return out;
}

}  // namespace skelvane::shell::gtk
