// The window and web-view layer each host (GTK, Win32) implements, and the
// callbacks through which a host reports back to the application. Every
// WindowHost member except wake() is called on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core/host.h"
#include "platform/common/result.h"
#include "shell/core/window_description.h"

namespace skelvane::shell {

// The shell's errors, the same on every host, for a native window that
// cannot be made and for a label no window of the host has.
inline constexpr std::string_view kWindowCreateError = "runtime error: failed to create window";
inline constexpr std::string_view kWindowNotFoundError = "runtime error: window not found";

// A page call through the "ipc" protocol and its answer are the bridge's own
// records; a host fills them from its engine.
using bridge::ProtocolRequest;
using bridge::ProtocolResponder;
using bridge::ProtocolResponse;

// A text a page posted through window.ipc.postMessage. Only the top document
// of a web view can post, so page_url is the document the text came from.
struct PostedMessage {
  std::string webview_label;
  std::string page_url;
  std::string text;
  // Not 0: the host took no copy of a text longer than the bridge reads, and
  // this is its size in UTF-8 bytes (a lower bound unless size_exact).
  size_t too_long = 0;
  bool size_exact = false;
  // The posting document's own text where the host is told it beside the
  // text (not every host is): errors for a text that cannot be read go there.
  std::string document{};
  // Let go once the text is read, on any thread; where the host holds the
  // page's next text back until then, a page's backlog stays in the page.
  std::shared_ptr<void> taken{};
};

// A text as the bridge's sending half frames it for the host: the posting
// document's address (empty where the engine gives the host the address), a
// line break, the document's own text, a line break, and the message. None
// when the text holds fewer than two line breaks (no address holds one).
template <class Char>
struct PostedFrame {
  std::basic_string_view<Char> address, document, message;
};
template <class Char>
std::optional<PostedFrame<Char>> read_posted_frame(std::basic_string_view<Char> text) {
  const size_t line = text.find(Char('\n'));
  if (line == text.npos) return std::nullopt;
  const size_t second = text.find(Char('\n'), line + 1);
  if (second == text.npos) return std::nullopt;
  return PostedFrame<Char>{text.substr(0, line), text.substr(line + 1, second - line - 1), text.substr(second + 1)};
}

enum class WindowEventKind {
  Resized,  // a, b: inner width, height (physical)
  Moved,    // a, b: x, y (physical)
  Focused,
  Blurred,
  CloseRequested,
  Destroyed,
  ScaleChanged,  // scale, a, b: new scale factor and inner size
  WindowCreated,
  WebviewCreated,
  ThemeChanged,  // dark: the theme the window is now drawn in
  // Files dragged over the window, when its description turns the shell's
  // own drop handling on: position in physical pixels of the client area.
  DragEntered,  // paths, position
  DragMoved,    // position
  DragDropped,  // paths, position
  DragLeft,
};

struct WindowEvent {
  WindowEvent() = default;
  WindowEvent(WindowEventKind kind, std::string label, int64_t a = 0, int64_t b = 0, double scale = 1.0)
      : kind(kind), label(std::move(label)), a(a), b(b), scale(scale) {}

  WindowEventKind kind = WindowEventKind::Focused;
  std::string label;
  int64_t a = 0;
  int64_t b = 0;
  double scale = 1.0;
  bool dark = false;
  std::vector<std::string> paths;
  PhysicalPosition position;
};

// Implemented by the application; the host calls these on the main thread.
class HostCallbacks {
 public:
  virtual ~HostCallbacks() = default;
  // Runs the window operations queued from other threads, in call order.
  virtual void run_queued() = 0;
  virtual void window_event(const WindowEvent& event) = 0;
  // The user or the system asks to close a window; false keeps it open.
  virtual bool close_requested(std::string_view label) = 0;
  // The native window is gone: the application sends its Destroyed event and
  // forgets the label; the last window gone ends the loop with code 0.
  virtual void window_destroyed(std::string_view label) = 0;
  // A request of the page in that web view to the bridge's "ipc" protocol.
  virtual void protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) = 0;
  virtual void posted_message(PostedMessage message) = 0;
  // A new document was committed in the web view of this label (a load or a
  // reload, not a change within the same document).
  virtual void document_started(std::string_view label) = 0;
  // A document of that web view asked for a new window (window.open, a link
  // or form aimed at one). The host makes none: the address goes where the
  // application sends it. `source_url` is the asking document's address.
  virtual void new_window_requested(std::string_view /*webview_label*/, std::string /*url*/,
                                    std::string /*source_url*/) {}
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Called once by the application before anything else.
  virtual void attach(HostCallbacks& callbacks) = 0;
  virtual bool is_main_thread() const = 0;
  // Any thread: make the host call HostCallbacks::run_queued soon on the main
  // thread. Calls may be coalesced.
  virtual void wake() = 0;

  // Runs the event loop; on_ready runs once before the first event is handled.
  // Returns the loop's exit code.
  virtual int run_loop(std::function<void()> on_ready) = 0;
  // Ends the loop with the code once the current event is handled.
  virtual void quit(int code) = 0;

  // Any thread, before the label is checked: fixes what the host decides for
  // a new web view (its data folder, made when missing). Errors end the build.
  virtual Result<void> prepare_page(WindowDescription&) { return {}; }
  // Creates the native window with its web view (the label is already checked
  // and reserved). Errors are display texts ("runtime error: ...").
  virtual Result<void> create_window(const WindowDescription& description) = 0;
  virtual Result<void> apply(std::string_view label, const WindowOp& op) = 0;
  virtual Result<WindowState> query(std::string_view label) = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;  // the primary monitor first
  // The mouse pointer on the desktop, physical pixels.
  virtual Result<PhysicalPosition> cursor_position() { return Error{"the cursor position is not available"}; }
};

}  // namespace skelvane::shell
