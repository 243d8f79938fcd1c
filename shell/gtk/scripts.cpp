// Scripts the application has a page run: one goes to the engine at once
// when it is evaluating nothing, those that come meanwhile go together when
// it is done; replies of the ipc scheme wait for the evaluations begun
// before them.
#include <memory>

#include "shell/gtk/internal.h"

namespace skelvane::shell::gtk {

namespace {

struct Evaluation {
  GtkHost* host;
  std::string label;
  WebKitWebView* view;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> e(static_cast<Evaluation*>(data));
  GErrorPtr error;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  GtkHost::Window* w = HostAccess::find(e->host, e->label);
  if (w && w->view == e->view && --w->evaluating == 0) {
    // Every held reply came before the scripts gathered meanwhile.
    auto held = std::move(w->held);
    w->held.clear();
    for (auto& [request, response] : held) finish_request(request.get(), response);
    evaluate_pending_scripts(w);
  }
}

}  // namespace

void queue_script(GtkHost::Window* w, std::string_view script) {
  // Scripts that wait reach the page in one evaluation, in order; each in
  // its own block, so one that throws does not stop the next. Waiting for
  // a turn of the main loop would only add one.
  w->scripts += "try {\n";
  w->scripts += script;
  w->scripts += "\n} catch (e) { console.error(e); }\n";
  if (w->evaluating == 0) evaluate_pending_scripts(w);
}

void evaluate_pending_scripts(GtkHost::Window* w) {
  if (w->scripts.empty()) return;
  std::string text = std::move(w->scripts);
  w->scripts.clear();
  ++w->evaluating;
  auto e = std::make_unique<Evaluation>(Evaluation{w->host, w->label, w->view});
  webkit_web_view_evaluate_javascript(w->view, text.c_str(), gssize(text.size()), nullptr, nullptr, nullptr,
                                      on_evaluated, e.release());
}

// Scripts still to be handed to the engine go now; a reply waits until
// every evaluation begun before it is done.
void answer_in_order(GtkHost::Window* w, WebKitURISchemeRequest* request, ProtocolResponse response) {
  if (w) evaluate_pending_scripts(w);
  if (!w || w->evaluating == 0) {
    finish_request(request, response);
    return;
  }
  w->held.emplace_back(add_ref(request), std::move(response));
}

}  // namespace skelvane::shell::gtk
