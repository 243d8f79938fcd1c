// Scripts the application has a page run, in batches: one goes to the
// engine at once when it has none, and those that come while it runs some
// go together once they are as many. So the engine runs one batch while the
// main loop gathers the next (with many calls in flight, neither waits for
// the other), and a batch grows with the load. Each batch is one evaluation
// for the window's requests, whose answers wait for the evaluations handed
// over before them. A batch is of one world: a script for the other one
// hands the batch over first, so every script keeps its order.
#include <memory>

#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

struct Evaluation {
  GtkHost* host;
  std::string label;
  WebKitWebView* view;
  uint64_t number;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> e(static_cast<Evaluation*>(data));
  GErrorPtr error;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  GtkHost::Window* w = HostAccess::find(e->host, e->label);
  if (!w || w->view != e->view) return;
  w->requests.scripts_done(e->number);
  if (w->scripts_waiting >= w->requests.scripts_in_engine()) evaluate_pending_scripts(w);
}

}  // namespace

void queue_script(GtkHost::Window* w, std::string_view script, bool bridge_world) {
  if (w->scripts_in_bridge_world != bridge_world) {
    if (!w->provisional) evaluate_pending_scripts(w);
    // Held by a navigation: the batch is one world's still, and is ended or
    // handed over before any later one.
    if (!w->scripts.empty())
      w->scripts_later.push_back({std::move(w->scripts), w->scripts_waiting, w->scripts_in_bridge_world});
    w->scripts.clear();
    w->scripts_waiting = 0;
    w->scripts_in_bridge_world = bridge_world;
  }
  // Each script in its own block, so one that throws does not stop the next.
  w->scripts += "try {\n";
  w->scripts += script;
  w->scripts += "\n} catch (e) { console.error(e); }\n";
  if (++w->scripts_waiting >= w->requests.scripts_in_engine()) evaluate_pending_scripts(w);
}

namespace {

void hand_over(GtkHost::Window* w, std::string text, size_t scripts, bool bridge_world) {
  auto e = std::make_unique<Evaluation>(Evaluation{w->host, w->label, w->view, w->requests.scripts_handed(scripts)});
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(w->view, text.c_str(), gssize(text.size()),
                                      bridge_world ? world.c_str() : nullptr, nullptr, nullptr, on_evaluated,
                                      e.release());
}

}  // namespace

void evaluate_pending_scripts(GtkHost::Window* w) {
  // From a main-frame navigation's start until it commits or fails, nothing
  // leaves: the document the scripts were meant for may be gone by then.
  if (w->provisional) return;
  for (auto& batch : w->scripts_later) hand_over(w, std::move(batch.text), batch.scripts, batch.bridge_world);
  w->scripts_later.clear();
  if (w->scripts.empty()) return;
  std::string text = std::move(w->scripts);
  w->scripts.clear();
  const size_t scripts = w->scripts_waiting;
  w->scripts_waiting = 0;
  hand_over(w, std::move(text), scripts, w->scripts_in_bridge_world);
}

void drop_pending_scripts(GtkHost::Window* w) {
  w->scripts.clear();
  w->scripts_waiting = 0;
  w->scripts_later.clear();
}

}  // namespace skelvane::shell::gtk
