// The native window: its set-up from the description, the operations and
// queries of the application, its events, and the monitors it may sit on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "shell/core/geometry.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

// Centres by the shared formula in physical pixels, then moves in GTK's
// logical pixels.
void centre_in(GtkWindow* window, GdkMonitor* monitor, PhysicalSize outer) {
  // Without a monitor there is no work area to centre in, so the window stays where GTK places it.
  if (!monitor) return;
  MonitorInfo info = monitor_info(monitor);
  PhysicalPoint p = centred_position(info.work_area, outer, 0);
  // Dividing by the monitor's integer scale turns the physical point back into logical pixels;
  // e.g. 1280,720 on a scale-2 monitor moves the window to 640,360.
  gtk_window_move(window, static_cast<int>(p.x / info.scale_factor), static_cast<int>(p.y / info.scale_factor));
}

void apply_icon(GtkWindow* window, const IconPixels& icon) {
  // An icon is skipped unless its buffer holds exactly width × height × 4 RGBA bytes; e.g. a 16×16
  // icon needs 1024 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on how long icon.rgba lives.
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // The arguments are an alpha channel, 8 bits per sample, and a row stride of four bytes per
  // pixel.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                         int(icon.height), int(icon.width * 4)));
  gtk_window_set_icon(window, pixbuf.get());
}

// Reports size and position in physical pixels, each only when it differs from the values last
// stored on the window; returning FALSE lets GTK's own handling continue.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  int width, height, x, y;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  double scale = scale_of(widget);
  HostCallbacks* cb = w->callbacks();
  // Any change of size clears a pending SetSize target, even without callbacks, so Center then
  // uses the actual size.
  if (width != w->width || height != w->height) w->requested_size.reset();
  // The stored size and position change only together with a report, so without callbacks they
  // keep their old values.
  if ((width != w->width || height != w->height) && cb) {
    w->width = width;
    w->height = height;
    // The logical size times the scale; e.g. 400×300 at scale 2 is reported as 800×600.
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

// One handler serves both focus-in and focus-out: event->in picks Focused or Blurred, with zero
// sizes and scale 1.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (HostCallbacks* cb = w->callbacks())
    cb->window_event(WindowEvent{event->in ? WindowEventKind::Focused : WindowEventKind::Blurred, w->label, 0, 0, 1.0});
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Keeps the latest GDK state bits; query reads the iconified, fullscreen and above flags from
  // them.
  static_cast<GtkHost::Window*>(data)->state = event->new_window_state;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  HostCallbacks* cb = w->callbacks();
  if (!cb) return FALSE;
  // Returning TRUE stops the delete event and keeps the window; it closes when there are no
  // callbacks or close_requested returns true.
  return cb->close_requested(w->label) ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  GtkHost* host = w->host;
  // The host and label are copied before forget, so the destroyed callback does not read them
  // through w afterwards.
  std::string label = w->label;
  HostAccess::forget(host, w);
  if (HostCallbacks* cb = HostAccess::callbacks(host)) cb->window_destroyed(label);
}

}  // namespace

double scale_of(GtkWidget* widget) { return gtk_widget_get_scale_factor(widget); }

// Falls back to the display's first monitor when none is primary; the result is null only with no
// monitors.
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
  // GDK gives rectangles in logical pixels and an integer scale; e.g. a 1920×1080 logical monitor
  // at scale 2 becomes 3840×2160 physical.
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // The monitor's model string serves as its name, empty when GDK has none.
  info.name = model ? model : "";
  info.scale_factor = scale;
  info.area = {g.x * scale, g.y * scale, g.width * scale, g.height * scale};
  info.work_area = {w.x * scale, w.y * scale, w.width * scale, w.height * scale};
  return info;
}

void GtkHost::Window::report(WindowEvent event) const {
  // Overwrites whatever label the event carried, so callers can build it without one.
  event.label = label;
  if (HostCallbacks* cb = callbacks()) cb->window_event(event);
}

namespace {

// The monitor whose area holds the logical point, or none.
GdkMonitor* monitor_holding(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // The ranges are half-open: a point on a shared edge belongs to the monitor that starts there;
    // e.g. x = 1920 is on the monitor beginning at 1920.
    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return m;
  }
  return nullptr;
}

// The window manager's part of the description. Keys X and Wayland have no
// attribute for: "contentProtected" (no window can keep itself out of a
// screen capture), "noRedirectionBitmap" and "windowEffects" (the
// compositor's own drawing, not a window's).
void set_window_manager_hints(GtkHost::Window* w, const WindowDescription& d) {
  GtkWindow* window = w->window;
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_keep_below(window, d.always_on_bottom);
  // Only sticks: a false flag does not unstick the window.
  if (d.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  if (d.parent) {
    // A parent label that names no known window is ignored, leaving the window without an owner.
    if (GtkHost::Window* owner = HostAccess::find(w->host, *d.parent))
      gtk_window_set_transient_for(window, owner->window);
  }
  if (d.window_class_name) {
    // The class half of WM_CLASS, read before the window is first mapped;
    // GTK keeps no other call for it (Wayland has one application id).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* instance = g_get_prgname();
    // The instance half is the program name when GLib has one, else the class name fills both
    // halves.
    gtk_window_set_wmclass(window, instance ? instance : d.window_class_name->c_str(), d.window_class_name->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (d.theme) {
    // GTK keeps the dark variant per screen: a window that fixes its theme
    // fixes it for the client's other windows too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(*d.theme == Theme::Dark),
                 nullptr);
  }
}

}  // namespace

void set_up_native_window(GtkHost::Window* w, const WindowDescription& d) {
  GtkWindow* window = w->window;
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_accept_focus(window, d.focusable);
  gtk_window_set_focus_on_map(window, d.focus);
  set_window_manager_hints(w, d);

  // The monitor of the position asked for (none when no monitor holds it),
  // else the primary one.
  GdkMonitor* monitor = d.position ? monitor_holding(d.position->x, d.position->y) : primary_monitor();
  // Without a monitor the scale is 1, so physical and logical sizes coincide.
  double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
  PhysicalSize inner = initial_inner_size(d, scale);
  if (d.prevent_overflow_margin && monitor) {
    // The window manager's frame is not known before the window is mapped:
    // the outer size is taken to be the inner one.
    inner =
        fit_in_work_area(WindowSizes{inner, inner}, monitor_info(monitor).work_area, *d.prevent_overflow_margin).inner;
  }
  // The default size is set in logical pixels and is at least 1 each way; e.g. a 1600×1200 inner
  // size on scale 2 gives 800×600.
  gtk_window_set_default_size(window, std::max(1, int(inner.width / scale)), std::max(1, int(inner.height / scale)));
  GdkGeometry hints{};
  int mask = 0;
  if (d.min_inner_size) {
    // Min and max are passed unscaled, unlike the default size above.
    hints.min_width = int(d.min_inner_size->width);
    hints.min_height = int(d.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_inner_size) {
    hints.max_width = int(d.max_inner_size->width);
    hints.max_height = int(d.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  // Geometry hints are set only when at least one bound is given.
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
  if (d.position) {
    // An explicit position is passed unscaled and takes precedence over centring.
    gtk_window_move(window, int(d.position->x), int(d.position->y));
  } else if (d.center) {
    centre_in(window, monitor, inner);
  }
  if (d.background_color) {
    const Rgba& c = *d.background_color;
    char css[96];
    // Only red, green and blue go into the CSS, so any alpha in the colour is left out.
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u,%u,%u); }", c.red, c.green, c.blue);
    // The style context takes its own reference to the provider, so the local owner may drop it at
    // the end of the block.
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (d.icon) apply_icon(window, *d.icon);
}

void connect_window_signals(GtkHost::Window* w) {
  // Each handler receives w as its data, so the Window has to stay alive until the destroy signal,
  // where on_destroy forgets it.
  GtkWidget* widget = GTK_WIDGET(w->window);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), w);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), w);
}

// Returns an error only for an unknown label or, for StartDragging, a missing pointer; every other
// operation maps to GTK or shell calls and succeeds.
Result<void> GtkHost::apply(std::string_view label, const WindowOp& op) {
  Window* w = find(label);
  if (!w) return Error{std::string(kWindowNotFoundError)};
  GtkWindow* window = w->window;
  // Scripts of this turn go first, so every operation keeps its order.
  if (op.kind != WindowOpKind::EvaluateScript) evaluate_pending_scripts(w);
  switch (op.kind) {
    case WindowOpKind::Show: gtk_widget_show(GTK_WIDGET(window)); break;
    case WindowOpKind::Hide: gtk_widget_hide(GTK_WIDGET(window)); break;
    case WindowOpKind::Unminimize: gtk_window_deiconify(window); break;
    case WindowOpKind::Minimize: gtk_window_iconify(window); break;
    case WindowOpKind::Focus: gtk_window_present(window); break;
    case WindowOpKind::Navigate: load_when_guarded(w, op.text); break;
    case WindowOpKind::SetFullscreen:
      if (op.flag) {
        gtk_window_fullscreen(window);
      } else {
        gtk_window_unfullscreen(window);
      }
      break;
    case WindowOpKind::Maximize: gtk_window_maximize(window); break;
    case WindowOpKind::Unmaximize: gtk_window_unmaximize(window); break;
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
      // The request is clamped to the window's bounds, rounded, and kept at least 1×1; e.g. with
      // no bounds, 0.4×300 becomes 1×300.
      const LogicalSize size = clamp_inner_size(op.size, w->min_size, w->max_size);
      int width = std::max(1, int(std::lround(size.width)));
      int height = std::max(1, int(std::lround(size.height)));
      int now_width, now_height;
      gtk_window_get_size(window, &now_width, &now_height);
      // The target is kept only when it differs from the current size; Center uses it until
      // on_configure sees the new size and clears it.
      if (width != now_width || height != now_height) w->requested_size = std::pair{width, height};
      gtk_window_resize(window, width, height);
      break;
    }
    case WindowOpKind::Center: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      // A window not yet realized has no GdkWindow, so the primary monitor is used.
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk) : primary_monitor();
      int width, height;
      gtk_window_get_size(window, &width, &height);
      // A pending SetSize target takes precedence over the size GTK still reports.
      if (w->requested_size) std::tie(width, height) = *w->requested_size;
      double scale = scale_of(GTK_WIDGET(window));
      // The logical size times the widget scale gives the physical size that centre_in expects.
      centre_in(window, monitor, PhysicalSize{int32_t(width * scale), int32_t(height * scale)});
      break;
    }
    case WindowOpKind::SetIcon: apply_icon(window, op.icon); break;
    // Scripts are only queued here; the next other operation on this window runs them first.
    case WindowOpKind::EvaluateScript: queue_script(w, op.text, op.flag); break;
    case WindowOpKind::StartDragging: {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return Error{"no pointer device"};
      start_move_once_dragged(window, pointer);
      break;
    }
    case WindowOpKind::SetTitle: gtk_window_set_title(window, op.text.c_str()); break;
    // Close emits delete-event and so passes through close_requested; Destroy does not.
    case WindowOpKind::Close: gtk_window_close(window); break;
    case WindowOpKind::Destroy: gtk_widget_destroy(GTK_WIDGET(window)); break;
  }
  return {};
}

Result<WindowState> GtkHost::query(std::string_view label) {
  Window* w = find(label);
  if (!w) return Error{std::string(kWindowNotFoundError)};
  WindowState s;
  GtkWidget* widget = GTK_WIDGET(w->window);
  // Every position and size below is a logical value times the widget's integer scale.
  double scale = scale_of(widget);
  int x, y, width, height;
  gtk_window_get_position(w->window, &x, &y);
  gtk_window_get_size(w->window, &width, &height);
  s.scale_factor = scale;
  // Inner and outer start equal; the frame extents replace the outer box only once the window is
  // realized.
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
  // These flags come from the bits saved by on_state, so they change only after a window-state
  // event.
  s.minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(w->window);
  s.resizable = gtk_window_get_resizable(w->window);
  s.maximizable = w->maximizable;
  s.minimizable = w->minimizable;
  s.closable = gtk_window_get_deletable(w->window);
  // On top is reported when the window's own flag is set or the window manager marks it as above.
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
  // A point outside every monitor is taken at scale 1.
  double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
  return PhysicalPosition{x * scale, y * scale};
}

std::vector<MonitorInfo> GtkHost::monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = primary_monitor();
  // The primary monitor comes first, then the rest in display order, with the primary not
  // repeated.
  if (primary) out.push_back(monitor_info(primary));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) out.push_back(monitor_info(m));
  }
  return out;
}

}  // namespace skelvane::shell::gtk
