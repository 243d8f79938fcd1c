/*
 * Connects the page bridge to the application. The constructor builds the bridge with this object
 * as its host and lets the client add its services. It then adds the shell's own services in a
 * fixed order and registers window-event, page-script and close-check callbacks with the
 * application. The PageHandlers methods forward protocol requests, posted messages, document
 * starts and new-window requests to the bridge, and window_event turns window changes into bridge
 * events. The BridgeHost methods answer the bridge from the application's window table and run
 * scripts through it.
 */
#include "shell/core/bridge_link.h"

#include "bridge/core/access_rule.h"
#include "bridge/core/args.h"
#include "bridge/core/operations.h"
#include "bridge/core/reply.h"
#include "bridge/core/runtime.h"
#include "bridge/core/scripts.h"
#include "bridge/core/wire_names.h"
#include "shell/core/app_services.h"
#include "shell/core/image_service.h"
#include "shell/core/path_service.h"
#include "shell/core/window_service.h"
#include "skelvane/settings.h"

namespace skelvane::shell {
namespace {

// Copies the web view label, window label and instance from the application's window record into
// the bridge's form.
bridge::WebViewInfo info_of(const WindowInfo& w) { return {w.webview_label, w.window_label, w.instance}; }

// Builds the JSON payload text by hand for each kind; e.g. a Resized event with a = 1024 and b =
// 768 gives {"width":1024,"height":768}. Kinds with no payload here, DragLeft among them, fall to
// "null".
std::string json_payload(const WindowEvent& e) {
  switch (e.kind) {
    case WindowEventKind::Resized:
      return "{\"width\":" + std::to_string(e.a) + ",\"height\":" + std::to_string(e.b) + "}";
    case WindowEventKind::Moved: return "{\"x\":" + std::to_string(e.a) + ",\"y\":" + std::to_string(e.b) + "}";
    case WindowEventKind::ScaleChanged:
      return "{\"scaleFactor\":" + bridge::dump_json(e.scale) + ",\"size\":{\"width\":" + std::to_string(e.a) +
             ",\"height\":" + std::to_string(e.b) + "}}";
    case WindowEventKind::WindowCreated:
    case WindowEventKind::WebviewCreated: return "{\"label\":" + bridge::dump_json(e.label) + "}";
    // The theme payload is a bare JSON string, not an object.
    case WindowEventKind::ThemeChanged: return e.dark ? "\"dark\"" : "\"light\"";
    case WindowEventKind::DragEntered:
    case WindowEventKind::DragMoved:
    case WindowEventKind::DragDropped: {
      std::string position =
          "{\"x\":" + bridge::dump_json(e.position.x) + ",\"y\":" + bridge::dump_json(e.position.y) + "}";
      // A drag-over carries only the position; enter and drop also carry the paths, each encoded
      // with dump_json.
      if (e.kind == WindowEventKind::DragMoved) return "{\"position\":" + position + "}";
      std::string paths = "[";
      for (size_t i = 0; i < e.paths.size(); ++i) paths += (i ? "," : "") + bridge::dump_json(e.paths[i]);
      return "{\"paths\":" + paths + "],\"position\":" + position + "}";
    }
    default: return "null";
  }
}

// What the "app" service answers: the client's identity and package kind.
AppInfo app_info(const config::AppContext& context, std::optional<std::string> bundle_type) {
  return AppInfo{context.built_in_config.app_name, context.package_identity.version.to_string(),
                 context.built_in_config.app_id, std::move(bundle_type), std::string(settings::version)};
}

// The shell's "resources" service: a page gives back a record it holds.
bridge::Service resources_service(bridge::ResourceTables& tables) {
  bridge::OperationTable table;
  // The id is closed in the calling web view's table; when close reports false, the call fails
  // with the invalid-id message.
  table.add("close", [&tables](bridge::PageCall& call) -> Result<bridge::Json> {
    auto rid = bridge::read_argument<uint32_t>(call.cmd, "rid", call.body);
    if (!rid) return rid.error();
    if (!tables.close(call.webview, *rid)) return Error{"The resource id " + std::to_string(*rid) + " is invalid."};
    return bridge::Json(nullptr);
  });
  bridge::Service s;
  s.name = "resources";
  s.handler = std::move(table).into_handler();
  return s;
}

}  // namespace

BridgeLink::BridgeLink(Application& app, const config::AppContext& context, bridge::AccessState& access,
                       std::string page_call_key, bridge::PagePlatform platform, bridge::CommandRouter router,
                       BridgeLinkOptions options)
    : app_(app), context_(context), options_(std::move(options)) {
  // The bridge is built before add_services runs, since the client's callback gets this object and
  // with it bridge().
  bridge::BridgeOptions bridge_options;
  bridge_options.page_call_key = std::move(page_call_key);
  bridge_options.platform = std::move(platform);
  bridge_options.router = std::move(router);
  bridge_options.freeze_prototype = context_.built_in_config.freeze_prototype;
  bridge_options.read_aside = true;
  bridge_options.admission = bridge::make_access_rule(access, context_.built_in_config.page_url);
  bridge_ = std::make_unique<bridge::Bridge>(*this, services_, std::move(bridge_options));
  if (options_.add_services) options_.add_services(*this);

  // The shell's own services, after the client's, in their fixed order.
  const PathRules path_rules = path_rules_for(bridge_->platform());
  const AppDirectories directories =
      app_directories(path_rules, context_.built_in_config.app_id, process_environment());
  bridge::Service path = bridge::make_path_service(bridge_->platform());
  path.handler = make_path_handler(PathServiceContext{path_rules, directories, process_working_directory});
  (void)services_.add(std::move(path));
  (void)services_.add(bridge::make_event_service(bridge_->events()));
  // Its page script is what lets drag regions move and maximise the frameless windows.
  bridge::Service window = make_window_service(app_);
  window.page_script = bridge::drag_region_script();
  (void)services_.add(std::move(window));
  (void)services_.add(make_webview_service(app_));
  (void)services_.add(make_app_service(app_info(context_, options_.bundle_type)));
  (void)services_.add(resources_service(resources_));
  // The image service stores its records in resources_, the same tables the resources service
  // closes from and that a destroyed web view retires.
  ImageServiceContext images;
  images.tables = &resources_;
  images.rules = path_rules;
  images.readable = directories;
  // Decoding and file reads are spawned as tasks on the shared async runtime instead of running on
  // the calling thread.
  images.run = [](std::function<void()> task) { bridge::shared_async_runtime().spawn(std::move(task)); };
  (void)services_.add(make_image_service(std::move(images)));
  (void)services_.add(make_menu_service());
  (void)services_.add(bridge::make_channel_service(*bridge_));

  // Each of these callbacks captures this, so it is only valid while this object lives.
  app_.set_window_event_listener([this](const WindowEvent& e) { window_event(e); });
  if (const auto& icon = context_.default_window_icon)
    app_.set_default_window_icon(IconPixels{icon->width, icon->height, icon->rgba});
  app_.set_page_scripts([this](std::string_view label) { return scripts_for(label); });
  app_.set_close_check([this](std::string_view label) { return bridge_->events().close_requested_is_handled(label); });
}

// The order is fixed: the message forwarder, then the sender script, then the bridge's init
// scripts for the label, which is passed as both window and web view label.
std::vector<PageScript> BridgeLink::scripts_for(std::string_view label) const {
  std::vector<PageScript> out;
  out.push_back(PageScript{bridge_->message_forwarder(), true});
  out.push_back(PageScript{bridge_->sender_script(), true, true});
  for (auto& s : bridge_->page_init_scripts_for(label, label)) out.push_back(PageScript{s.text, s.main_frame_only});
  return out;
}

std::optional<bridge::WebViewInfo> BridgeLink::find_webview(std::string_view label) {
  auto w = app_.find_webview_window(label);
  if (!w) return std::nullopt;
  return info_of(*w);
}

std::vector<bridge::WebViewInfo> BridgeLink::webviews() {
  std::vector<bridge::WebViewInfo> out;
  for (const auto& w : app_.windows()) out.push_back(info_of(w));
  return out;
}

Result<void> BridgeLink::evaluate_script(const bridge::WebViewInfo& webview, std::string script) {
  return app_.evaluate_script_in(webview.label, webview.instance, std::move(script));
}

// The bridge checked the document on the caller's thread; a commit on the
// main thread may end it before the script gets there, and on a host with
// one script world nothing after this check could stop it.
Result<void> BridgeLink::evaluate_in_document(const bridge::WebViewInfo& webview, std::string_view document,
                                              std::string script) {
  // The check keeps the bridge pointer and its own copy of the document text, because it runs
  // later on the main thread, after this call's arguments are gone.
  auto current = [bridge = bridge_.get(), webview, document = std::string(document)] {
    return bridge->host().delivers_to(webview, document);
  };
  // The script is wrapped for the document and handed over together with the check, so the
  // document can be checked again where the script is run.
  return app_.evaluate_script_in(webview.label, webview.instance, bridge::document_script(document, script), true,
                                 std::move(current));
}

// The application's result is dropped; the host interface returns nothing.
void BridgeLink::run_on_main(std::function<void()> work) { (void)app_.run_on_main(std::move(work)); }

void BridgeLink::protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) {
  bridge_->handle_protocol_call(webview_label, request, std::move(respond));
}

void BridgeLink::posted_message(PostedMessage message) {
  // A message flagged too long is refused with its length and whether that length is exact; its
  // text never reaches the bridge's message handling.
  if (message.too_long != 0) {
    return bridge_->refuse_long_posted_message(message.webview_label, message.too_long, message.size_exact);
  }
  bridge_->handle_posted_message(message.webview_label, std::move(message.text), message.page_url, message.document,
                                 std::move(message.taken));
}

void BridgeLink::document_started(std::string_view label) { bridge_->document_started(label); }

void BridgeLink::new_window_requested(std::string_view webview_label, const std::string& url,
                                      const std::string& source_url) {
  bridge_->open_new_window(webview_label, url, source_url);
}

// Most kinds become window-scoped events named by a suffix, while the two creation kinds go out as
// global events under the window-event prefix. For Destroyed, the "destroyed" event is emitted
// first; then the bridge drops the web view and its resource records are retired.
void BridgeLink::window_event(const WindowEvent& e) {
  auto& events = bridge_->events();
  switch (e.kind) {
    case WindowEventKind::Resized: (void)events.emit_window_event(e.label, "resize", json_payload(e)); break;
    case WindowEventKind::Moved: (void)events.emit_window_event(e.label, "move", json_payload(e)); break;
    case WindowEventKind::Focused: (void)events.emit_window_event(e.label, "focus", "null"); break;
    case WindowEventKind::Blurred: (void)events.emit_window_event(e.label, "blur", "null"); break;
    case WindowEventKind::CloseRequested: (void)events.emit_window_event(e.label, "close-requested", "null"); break;
    case WindowEventKind::Destroyed:
      (void)events.emit_window_event(e.label, "destroyed", "null");
      bridge_->webview_destroyed(e.label);
      resources_.retire(e.label);
      break;
    case WindowEventKind::ScaleChanged: (void)events.emit_window_event(e.label, "scale-change", json_payload(e)); break;
    case WindowEventKind::WindowCreated:
      (void)events.emit(std::string(bridge::names::kWindowEventPrefix) + "window-created", json_payload(e));
      break;
    case WindowEventKind::WebviewCreated:
      (void)events.emit(std::string(bridge::names::kWindowEventPrefix) + "webview-created", json_payload(e));
      break;
    case WindowEventKind::ThemeChanged:
      (void)events.emit_window_event(e.label, "theme-changed", json_payload(e));
      break;
    case WindowEventKind::DragEntered:
    case WindowEventKind::DragMoved:
    case WindowEventKind::DragDropped:
    case WindowEventKind::DragLeft: {
      const std::string_view suffix = e.kind == WindowEventKind::DragEntered   ? "drag-enter"
                                      : e.kind == WindowEventKind::DragMoved   ? "drag-over"
                                      : e.kind == WindowEventKind::DragDropped ? "drag-drop"
                                                                               : "drag-leave";
      // own_label is true when no window is found or the web view has its window's label; e.g. web
      // view "main" in window "main" gives true, and "child" in window "main" gives false.
      auto w = app_.find_webview_window(e.label);
      const bool own_label = !w || w->webview_label == w->window_label;
      (void)events.emit_drag_event(e.label, own_label, suffix, json_payload(e));
      break;
    }
  }
}

}  // namespace skelvane::shell
