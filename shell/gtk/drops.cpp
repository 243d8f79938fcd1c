// Files dragged onto the view. A drag that offers no file list is the
// engine's (a drag inside the page); one that does never reaches the
// engine, so a dropped file cannot navigate the page.
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  static GdkAtom uris = uri_list();
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

void end_drag(GtkHost::Window* w) {
  w->drag = nullptr;
  w->drag_paths.reset();
  w->drag_entered = w->dropping = false;
}

// Where the pointer is over the window, in physical pixels. The signal's
// own point is whole logical pixels, which at scale 2 loses every odd
// physical one; the pointer's place says it exactly.
PhysicalPosition physical(GtkWidget* widget, int x, int y) {
  const double scale = scale_of(widget);
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return PhysicalPosition{x * scale, y * scale};
  double px = x, py = y;
  gdk_window_get_device_position_double(window, pointer, &px, &py, nullptr);
  return PhysicalPosition{px * scale, py * scale};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (!w->drop_handling || !offers_files(context)) return FALSE;
  w->drag_position = physical(widget, x, y);
  if (w->drag != context) {
    end_drag(w);
    w->drag = context;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (w->drag_entered) {
    WindowEvent e;
    e.kind = WindowEventKind::DragMoved;
    e.position = w->drag_position;
    w->report(std::move(e));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint, guint time,
                  gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (context != w->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (GStrvPtr uris{gtk_selection_data_get_uris(selection)}) {
    for (gchar** u = uris.get(); *u; ++u) {
      if (GCharPtr path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
    }
  }
  if (w->dropping) {
    WindowEvent e;
    e.kind = WindowEventKind::DragDropped;
    e.paths = std::move(paths);
    e.position = w->drag_position;
    const bool any = !e.paths.empty();
    if (any) w->report(std::move(e));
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
    w->report(std::move(e));
  }
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (context != w->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also leaves just before a drop: the leave counts only when no drop
  // follows in the same turn of the loop.
  run_idle([host = w->host, label = w->label, context] {
    GtkHost::Window* w = HostAccess::find(host, label);
    if (!w || w->drag != context || w->dropping) return;
    const bool entered = w->drag_entered;
    end_drag(w);
    if (entered) w->report(WindowEvent{WindowEventKind::DragLeft, {}, 0, 0, 1.0});
  });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  if (!w->drop_handling || !offers_files(context)) return FALSE;
  w->drag = context;
  w->dropping = true;
  w->drag_position = physical(widget, x, y);
  if (!w->drag_paths) {
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
  }
  WindowEvent e;
  e.kind = WindowEventKind::DragDropped;
  e.paths = *w->drag_paths;
  e.position = w->drag_position;
  const bool any = !e.paths.empty();
  end_drag(w);
  if (any) w->report(std::move(e));
  gtk_drag_finish(context, any, FALSE, time);
  return TRUE;
}

}  // namespace

// Before the engine's own handlers, which then see no file drag at all.
void connect_drops(GtkHost::Window* w, GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), w);
}

}  // namespace skelvane::shell::gtk
