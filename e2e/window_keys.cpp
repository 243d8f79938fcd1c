// Windows of the GTK host made from window definitions given as JSON text, a
// list of them in creation order (tests_window.py): prints "ready" once they
// exist, or the first error, and runs until the process is ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "config/json.h"
#include "config/window.h"
#include "shell/core/app.h"
#include "shell/core/definition.h"
#include "shell/gtk/gtk_host.h"

using namespace skelvane;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_window_keys DEFINITION_JSON DATA_FOLDER\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "failed to open the display\n");
    return 1;
  }
  auto list = config::parse_json_text(argv[1]);
  if (!list.ok() || !list->is_array()) {
    std::printf("error: expected a list of window definitions\n");
    return 1;
  }
  // Pages of "about:blank": the windows show no page and load nothing.
  const url::Url blank = url::parse("about:blank").value();
  std::vector<shell::WindowDescription> descriptions;
  for (const auto& item : *list) {
    auto definition = config::read_window_definition(item);
    auto description = definition.ok() ? shell::description_from_definition(*definition, blank)
                                       : Result<shell::WindowDescription>(definition.error());
    if (!description.ok()) {
      std::printf("error: %s\n", description.message().c_str());
      return 1;
    }
    descriptions.push_back(std::move(description).value());
  }
  shell::gtk::GtkHost host(shell::gtk::GtkHostOptions{"com.skelvane.desktop", argv[2]});
  shell::Application app(host);
  return app.run([&descriptions](shell::Application& a) {
    for (auto& description : descriptions) {
      auto built = a.build_webview_window(std::move(description));
      if (!built.ok()) {
        std::printf("error: %s\n", built.message().c_str());
        std::fflush(stdout);
        a.request_exit(1);
        return;
      }
    }
    std::printf("ready\n");
    std::fflush(stdout);
  });
}
