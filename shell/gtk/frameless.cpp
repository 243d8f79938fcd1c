// A frameless window moved by a page's drag call and resized from the edges
// the host keeps over its view.
#include <algorithm>
#include <cstdlib>

#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

bool pointer_state(GdkDevice* pointer, int& x, int& y) {
  GdkModifierType buttons = GdkModifierType(0);
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &buttons);
  return (buttons & GDK_BUTTON1_MASK) != 0;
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

// The resize edges take the pointer before the page: a press there
// resizes the window from that edge, and the page sees neither the press
// nor the motion over an edge.
std::optional<GdkWindowEdge> edge_under(GtkHost::Window* w, GtkWidget* view, double x, double y) {
  int vx = 0, vy = 0;
  gtk_widget_translate_coordinates(view, GTK_WIDGET(w->window), 0, 0, &vx, &vy);
  return resize_edge_at(w->window, w->state, w->top_edge_mode, x + vx, y + vy);
}

void leave_edge(GtkHost::Window* w, GdkWindow* view_window) {
  if (!w->on_edge) return;
  w->on_edge = false;
  if (view_window) gdk_window_set_cursor(view_window, w->cursor_before_edge.get());
  w->cursor_before_edge.reset();
}

gboolean on_edge_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  auto edge = edge_under(w, view, event->x, event->y);
  if (!edge) return FALSE;
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
    gtk_window_begin_resize_drag(w->window, *edge, int(event->button), int(event->x_root), int(event->y_root),
                                 event->time);
  return TRUE;
}

gboolean on_edge_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<GtkHost::Window*>(data);
  GdkWindow* view_window = gtk_widget_get_window(view);
  auto edge = edge_under(w, view, event->x, event->y);
  if (!edge) {
    leave_edge(w, view_window);
    return FALSE;
  }
  if (view_window) {
    if (!w->on_edge) {
      w->cursor_before_edge = add_ref(gdk_window_get_cursor(view_window));
      w->on_edge = true;
    }
    GObjectPtr<GdkCursor> cursor(
        gdk_cursor_new_from_name(gdk_window_get_display(view_window), edge_cursor_name(*edge)));
    gdk_window_set_cursor(view_window, cursor.get());
  }
  return TRUE;
}

}  // namespace

// The drag call comes after the press, through the page. As with the
// toolkit's own title bars, the window manager gets the pointer only once it
// moves past the drag threshold with the button still held: a click without
// motion (half of a double click) never becomes a move, and a move begun after
// the release would stick the window to the pointer until the next click.
void start_move_once_dragged(GtkWindow* window, GdkDevice* pointer) {
  int x = 0, y = 0;
  if (!pointer_state(pointer, x, y)) return;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  threshold = std::max(1, threshold);
  run_every(10, [window = add_ref(window), pointer, x, y, threshold] {
    int now_x = 0, now_y = 0;
    if (!pointer_state(pointer, now_x, now_y) || !gtk_widget_get_realized(GTK_WIDGET(window.get()))) return false;
    if (std::abs(now_x - x) < threshold && std::abs(now_y - y) < threshold) return true;
    gtk_window_begin_move_drag(window.get(), 1, x, y, GDK_CURRENT_TIME);
    return false;
  });
}

// Ahead of the engine's own handlers; they decide at each event whether
// the window is frameless, resizable and not maximised.
void connect_resize_edges(GtkHost::Window* w, GtkWidget* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_edge_press), w);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_edge_motion), w);
}

}  // namespace skelvane::shell::gtk
