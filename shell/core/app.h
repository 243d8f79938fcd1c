// The application: windows and web views by label and the queue of window
// operations to the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"
#include "shell/core/window_host.h"
#include "shell/core/window_description.h"

namespace skelvane::shell {

inline constexpr std::string_view kSendFailedError = "runtime error: failed to send message to the webview";
inline constexpr std::string_view kReceiveFailedError = "runtime error: failed to receive message from webview";

struct WindowInfo {
  std::string window_label;
  std::string webview_label;
  uint64_t instance = 0;  // new for every created window, never reused
};

// What the page bridge gives the application once it is wired.
class PageHandlers {
 public:
  virtual ~PageHandlers() = default;
  virtual void protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) = 0;
  virtual void posted_message(PostedMessage message) = 0;
  virtual void document_started(std::string_view label) = 0;
  virtual void new_window_requested(std::string_view, const std::string&, const std::string&) {}
};

class Application final : public HostCallbacks {
 public:
  explicit Application(WindowHost& host);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  WindowHost& host() { return host_; }

  // Runs the event loop on the calling (main) thread. on_ready runs once
  // before the first event. Afterwards the queue is closed and every exit
  // hook runs; returns the loop's code.
  int run(std::function<void(Application&)> on_ready);
  bool loop_ended() const;

  // The window with its web view, the label held from the moment creation
  // begins. Waits for the main thread when called on another thread.
  Result<void> build_webview_window(WindowDescription description);
  std::optional<WindowInfo> find_webview_window(std::string_view label) const;
  std::vector<WindowInfo> windows() const;  // live windows in creation order

  // Runs at once on the main thread (with the host's result); from another
  // thread it is queued in call order and only the queueing can fail.
  Result<void> window_op(std::string_view label, WindowOp op);
  Result<void> show_window(std::string_view label) { return window_op(label, WindowOp::of(WindowOpKind::Show)); }
  Result<void> unminimize_window(std::string_view label) {
    return window_op(label, WindowOp::of(WindowOpKind::Unminimize));
  }
  Result<void> focus_window(std::string_view label) { return window_op(label, WindowOp::of(WindowOpKind::Focus)); }
  Result<void> navigate_webview(std::string_view label, std::string url) {
    return window_op(label, WindowOp::with_text(WindowOpKind::Navigate, std::move(url)));
  }
  Result<void> set_window_fullscreen(std::string_view label, bool on) {
    return window_op(label, WindowOp::with_flag(WindowOpKind::SetFullscreen, on));
  }
  Result<void> maximize_window(std::string_view label) {
    return window_op(label, WindowOp::of(WindowOpKind::Maximize));
  }
  Result<void> unmaximize_window(std::string_view label) {
    return window_op(label, WindowOp::of(WindowOpKind::Unmaximize));
  }
  Result<void> set_window_size(std::string_view label, LogicalSize size) {
    return window_op(label, WindowOp::with_size(WindowOpKind::SetSize, size));
  }
  Result<void> center_window(std::string_view label) { return window_op(label, WindowOp::of(WindowOpKind::Center)); }
  Result<void> set_window_icon(std::string_view label, IconPixels icon) {
    return window_op(label, WindowOp::with_icon(std::move(icon)));
  }
  Result<void> evaluate_script(std::string_view webview_label, std::string script) {
    return window_op(webview_label, WindowOp::with_text(WindowOpKind::EvaluateScript, std::move(script)));
  }

  // As evaluate_script, but only into that very web view: a successor under
  // the same label does not receive it. `bridge_world`: in the bridge's own
  // script world, where the host has one. `still_wanted`, when given, is
  // asked again on the main thread just before the script is handed over:
  // a document may have ended between the caller's check and then.
  Result<void> evaluate_script_in(std::string_view webview_label, uint64_t instance, std::string script,
                                  bool bridge_world = false, std::function<bool()> still_wanted = {});

  // A snapshot of the window; waits for the main thread from another thread.
  Result<WindowState> window_state(std::string_view label);
  // The host's monitors (primary first) and the mouse pointer, likewise.
  Result<std::vector<MonitorInfo>> monitors();
  Result<PhysicalPosition> cursor_position();
  // Runs work on the main thread: at once there, else queued in call order.
  Result<void> run_on_main(std::function<void()> work);

  // Ends the loop with the code (queued when called off the main thread).
  void request_exit(int code);

  // Hooks set while the application is built, before run().
  void set_page_handlers(std::shared_ptr<PageHandlers> handlers);
  void set_window_event_listener(std::function<void(const WindowEvent&)> listener);
  // True cancels the close (a page listens for the close request of that window).
  void set_close_check(std::function<bool(std::string_view label)> check);
  void add_exit_hook(std::function<void(int code)> hook);
  // The scripts every new web view gets before its description's own, so a
  // window made later (by a command) carries the page bridge like the first.
  void set_page_scripts(std::function<std::vector<PageScript>(std::string_view label)> scripts);
  // The icon of every window whose description brings none of its own.
  void set_default_window_icon(IconPixels icon);

  // HostCallbacks.
  void run_queued() override;
  void window_event(const WindowEvent& event) override;
  bool close_requested(std::string_view label) override;
  void window_destroyed(std::string_view label) override;
  void protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) override;
  void posted_message(PostedMessage message) override;
  void document_started(std::string_view label) override;
  void new_window_requested(std::string_view webview_label, std::string url, std::string source_url) override;

  // True when the last creation of the label ended because its window was
  // closed meanwhile (the user closed it while the web view was made).
  bool closed_during_creation(std::string_view label) const;

 private:
  enum class Slot { Creating, Live };
  struct Entry {
    std::string webview_label;
    Slot slot;
    uint64_t instance;
  };

  Result<void> create_on_main(WindowDescription& description);
  // Runs a host query on the main thread and waits for its answer.
  template <class T>
  Result<T> ask_main(std::function<Result<T>()> query);
  bool enqueue(std::function<void()> task);
  void emit(const WindowEvent& event);

  WindowHost& host_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, Entry, std::less<>> windows_;
  uint64_t next_instance_ = 1;
  bool live_instance(std::string_view label, uint64_t instance) const;

  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool queue_closed_ = false;
  bool running_ = false;

  std::shared_ptr<PageHandlers> page_handlers_;
  std::function<void(const WindowEvent&)> event_listener_;
  std::function<bool(std::string_view)> close_check_;
  std::vector<std::function<void(int)>> exit_hooks_;
  std::function<std::vector<PageScript>(std::string_view)> page_scripts_;
  std::optional<IconPixels> default_icon_;
  std::set<std::string, std::less<>> closed_during_creation_;
};

}  // namespace skelvane::shell
