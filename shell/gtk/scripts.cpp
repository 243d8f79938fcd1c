// Scripts the application has a page run, in batches: one goes to the
// engine at once when it has none, and those that come while it runs some
// go together once they are as many. So the engine runs one batch while the
// main loop gathers the next (with many calls in flight, neither waits for
// the other), and a batch grows with the load. Each batch is one evaluation
// for the window's requests, whose answers wait for the evaluations handed
// over before them. A batch is of one world: a script for the other one
// ends the batch, so every script keeps its order.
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
  if (w->scripts.scripts >= w->requests.scripts_in_engine()) evaluate_pending_scripts(w);
}

void hand_over(GtkHost::Window* w, GtkHost::Window::ScriptBatch batch) {
  const uint64_t number = batch.number ? batch.number : w->requests.scripts_handed(batch.scripts);
  auto e = std::make_unique<Evaluation>(Evaluation{w->host, w->label, w->view, number});
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(w->view, batch.text.c_str(), gssize(batch.text.size()),
                                      batch.bridge_world ? world.c_str() : nullptr, nullptr, nullptr, on_evaluated,
                                      e.release());
}

// A batch that waits for a navigation's end takes its number now.
void number_if_held(GtkHost::Window* w) {
  if (w->provisional && w->scripts.number == 0 && !w->scripts.text.empty()) {
    w->scripts.number = w->requests.scripts_handed(0);
  }
}

}  // namespace

void queue_script(GtkHost::Window* w, std::string_view script, bool bridge_world) {
  if (w->scripts.bridge_world != bridge_world && !w->scripts.text.empty()) {
    if (w->provisional) {
      w->held_scripts.push_back(std::move(w->scripts));
    } else {
      hand_over(w, std::move(w->scripts));
    }
    w->scripts = {};
  }
  w->scripts.bridge_world = bridge_world;
  // Each script in its own block, so one that throws does not stop the next.
  w->scripts.text += "try {\n";
  w->scripts.text += script;
  w->scripts.text += "\n} catch (e) { console.error(e); }\n";
  ++w->scripts.scripts;
  number_if_held(w);
  if (w->scripts.scripts >= w->requests.scripts_in_engine()) evaluate_pending_scripts(w);
}

void evaluate_pending_scripts(GtkHost::Window* w) {
  // From a main-frame navigation's start until it commits or fails, nothing
  // leaves: the document the scripts were meant for may be gone by then.
  if (w->provisional) return;
  for (auto& batch : w->held_scripts) hand_over(w, std::move(batch));
  w->held_scripts.clear();
  if (w->scripts.text.empty()) return;
  hand_over(w, std::move(w->scripts));
  w->scripts = {};
}

void hold_scripts(GtkHost::Window* w) {
  w->provisional = true;
  number_if_held(w);
}

void drop_pending_scripts(GtkHost::Window* w) {
  for (const auto& batch : w->held_scripts) w->requests.scripts_done(batch.number);
  if (w->scripts.number) w->requests.scripts_done(w->scripts.number);
  w->held_scripts.clear();
  w->scripts = {};
}

}  // namespace skelvane::shell::gtk
