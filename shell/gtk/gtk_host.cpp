// The GTK host's life: the main loop, the data folder, the engine's presence,
// and the making and forgetting of windows. The concerns of a window are in
// files of their own (internal.h lists them).
#include "shell/gtk/gtk_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/common/environment.h"
#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

// The view may still signal while GTK takes the window apart.
void disconnect(GtkHost::Window* w) {
  // Removes every handler whose user data is this record, on the window, the view and the view's
  // content manager. This keeps signals raised while GTK destroys them from reaching a freed
  // record.
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
}

}  // namespace

// Linear search by view pointer; null when no window of this host holds that view.
GtkHost::Window* HostAccess::by_view(GtkHost* host, WebKitWebView* view) {
  for (const auto& [label, w] : host->windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

// Returns none when no base data folder resolves; otherwise the app id becomes a subfolder of it.
std::optional<std::string> local_data_folder(std::string_view app_id) {
  auto base = xdg_directory("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return (std::filesystem::path(*base) / std::string(app_id)).string();
}

// The environment variable overrides the built-in folder. Both helper programs must be executable
// there, or the runtime counts as absent.
bool web_runtime_installed() {
  const std::string dir = environment_variable("WEBKIT_EXEC_PATH").value_or(SKELVANE_WEBKIT_EXEC_DIR);
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    std::string path = dir + "/" + helper;
    if (access(path.c_str(), X_OK) != 0) return false;
  }
  return true;
}

// Blocks in the dialog's own modal loop until it is dismissed, then destroys it.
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

// The runtime check runs once, here. The origin guard gets the configured data folder, or else the
// per-app local folder, the same choice that prepare_page makes.
GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      runtime_installed_(web_runtime_installed()),
      own_origin_(make_own_origin_guard(
          this, options_.data_folder ? options_.data_folder : local_data_folder(options_.app_id))) {
  watch_theme(this);
}

// Requests still parked or held end with their windows.
GtkHost::~GtkHost() {
  stop_watching_theme(this);
  for (auto& [label, w] : windows_) disconnect(w.get());
  if (loop_) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void GtkHost::attach(HostCallbacks& callbacks) { callbacks_ = &callbacks; }

bool GtkHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Coalesces wakes: while one idle callback is pending, later calls do nothing. The flag is cleared
// before run_queued, so a wake asked for during that run schedules a new callback. The callback
// holds the raw host pointer with no destroy notify, so the host must outlive any pending wake.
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

// on_ready runs before the loop starts. If it already called quit, the loop is never entered and
// that exit code is returned.
int GtkHost::run_loop(std::function<void()> on_ready) {
  auto* loop = g_main_loop_new(nullptr, FALSE);
  loop_ = loop;
  on_ready();
  if (!quit_requested_) g_main_loop_run(loop);
  return exit_code_;
}

// Only the first call sets the exit code; later codes are ignored. A call made before run_loop
// only records the request.
void GtkHost::quit(int code) {
  if (quit_requested_) return;
  quit_requested_ = true;
  exit_code_ = code;
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

Result<void> GtkHost::prepare_page(WindowDescription& d) {
  if (!d.data_directory)
    d.data_directory = options_.data_folder ? options_.data_folder : local_data_folder(options_.app_id);
  // With no folder to use, nothing is made and the page still proceeds.
  if (!d.data_directory) return {};
  // Made, with its parents, only when it cannot be read.
  struct stat st;
  // Any path that stat can see, even one that is not a directory, is left as it is.
  if (stat(d.data_directory->c_str(), &st) == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(*d.data_directory, ec);
  if (ec) return Error{"io error: " + ec.message() + " (" + *d.data_directory + ")"};
  return {};
}

Result<void> GtkHost::create_window(const WindowDescription& d) {
  // The dialog is shown again each time a window is asked for while the runtime is absent.
  if (!runtime_installed_) {
    show_missing_runtime_dialog();
    return Error{std::string(kMissingRuntimeError)};
  }
  // The data folder was fixed and made when the page was prepared.
  auto context = web_context_for(this, d);
  if (!context) return context.error();
  GObjectPtr<WebKitWebContext> ctx = std::move(context).value();

  auto w = std::make_unique<Window>();
  w->host = this;
  w->label = d.label;
  w->maximizable = d.maximizable;
  w->minimizable = d.minimizable;
  w->always_on_top = d.always_on_top;
  w->min_size = d.min_inner_size;
  w->max_size = d.max_inner_size;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return Error{std::string(kWindowCreateError)};
  GtkWindow* window = GTK_WINDOW(widget);
  w->window = window;
  set_up_native_window(w.get(), d);

  GtkWidget* view_widget = make_web_view(w.get(), d, ctx.get());
  // The view now holds the context, so this local reference is released.
  ctx.reset();  // an incognito context is its view's alone
  if (!view_widget) {
    // The record in `w` frees only itself, so the native window is destroyed here by hand.
    gtk_widget_destroy(widget);
    return Error{"runtime error: failed to create webview: the web view could not be made"};
  }

  Window* raw = w.get();
  connect_window_signals(raw);
  raw->drop_handling = d.drag_drop_enabled;
  raw->dark = dark_theme();
  connect_drops(raw, view_widget);
  raw->top_edge_mode = d.shadow;
  if (!d.decorations) connect_resize_edges(raw, view_widget);
  // From here the map owns the record; `raw` stays valid until forget erases it.
  windows_.emplace(d.label, std::move(w));

  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  // Loading waits on the origin guard, so the URL is handed to load_when_guarded rather than
  // loaded directly.
  guard_own_origin(raw);
  if (d.url != "about:blank") load_when_guarded(raw, d.url);
  if (d.visible) gtk_widget_show(widget);
  if (d.focus && d.visible) gtk_widget_grab_focus(view_widget);
  return {};
}

GtkHost::Window* GtkHost::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The window's parked and held requests end with it.
void GtkHost::forget(Window* w) {
  // After the label lookup the pointer is compared as well, so a stale record cannot erase a newer
  // window that reuses the same label.
  auto it = windows_.find(w->label);
  if (it == windows_.end() || it->second.get() != w) return;
  disconnect(w);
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

}  // namespace skelvane::shell::gtk
