/*
 * Application keeps the table of windows by label and a queue of tasks that other threads hand to
 * the main thread. Off the main thread, callers enqueue work, and the host is woken only when the
 * queue was empty; queries and window creation also wait on a promise. The host calls run_queued
 * on the main thread, which drains the queue. When run_loop returns, the queue is closed and its
 * tasks destroyed, which breaks unanswered promises so their waiters get the receive error. A
 * window entry goes from Creating to Live, lookups see only Live entries, and destroying the last
 * entry quits the loop with 0.
 */
#include "shell/core/app.h"

#include <algorithm>
#include <future>

#include "shell/core/label.h"

namespace skelvane::shell {
namespace {

// Waits for a main-thread answer; a request dropped unanswered (the loop
// ended with it still queued) is the receive error.
template <class T>
Result<T> wait_answer(std::future<Result<T>>& future) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    // A promise destroyed without a value makes get() throw std::future_error; this becomes the
    // receive error instead of an exception.
    return Error{std::string(kReceiveFailedError)};
  }
}

}  // namespace

Application::Application(WindowHost& host) : host_(host) { host_.attach(*this); }

// Closing makes later enqueue calls return false; the taken tasks are destroyed when dropped goes
// out of scope, after the lock is released.
Application::~Application() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    queue_closed_ = true;
    dropped.swap(queue_);
  }
}

int Application::run(std::function<void(Application&)> on_ready) {
  {
    std::lock_guard lock(queue_mutex_);
    running_ = true;
  }
  // on_ready is captured by reference, which holds because run_loop returns before run does.
  int code = host_.run_loop([this, &on_ready] {
    if (on_ready) on_ready(*this);
  });
  // Swapping under the lock and clearing outside it keeps the tasks' destructors, which break
  // promises, from running while queue_mutex_ is held.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    queue_closed_ = true;
    running_ = false;
    dropped.swap(queue_);
  }
  // Destroying the dropped requests answers their waiters with the receive error.
  dropped.clear();
  // Hooks run after the queue is closed, so a window_op or run_on_main called from a hook fails
  // with the send error.
  for (auto& hook : exit_hooks_) hook(code);
  return code;
}

bool Application::loop_ended() const {
  std::lock_guard lock(queue_mutex_);
  return queue_closed_;
}

bool Application::enqueue(std::function<void()> task) {
  bool was_empty;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_closed_) return false;
    // run_queued drains until empty, so only the empty-to-nonempty step needs a wake; three quick
    // enqueues give one wake.
    was_empty = queue_.empty();
    queue_.push_back(std::move(task));
  }
  if (was_empty) host_.wake();
  return true;
}

void Application::run_queued() {
  // One task at a time: a task that pumps events (a nested loop) may run the
  // next ones, still in call order.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      // The lock is released before task() runs, so a task may enqueue more work without blocking
      // on queue_mutex_.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

Result<void> Application::build_webview_window(WindowDescription description) {
  // The page is prepared before the label is looked at: the bridge's
  // scripts first, then what the host fixes (its data folder).
  if (page_scripts_) {
    // The bridge's scripts are inserted at the front, before the description's own init scripts.
    auto scripts = page_scripts_(description.label);
    description.init_scripts.insert(description.init_scripts.begin(), scripts.begin(), scripts.end());
  }
  if (auto prepared = host_.prepare_page(description); !prepared.ok()) return prepared.error();
  // The label is checked only after prepare_page, so a prepare failure is reported first even for
  // an invalid label.
  if (!is_valid_label(description.label)) return Error{std::string(kInvalidLabelError)};
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(description.label)) {
      return Error{"a window with label `" + description.label + "` already exists"};
    }
    // The Creating entry reserves the label, so a second build with it fails until the entry is
    // erased; each attempt takes a new instance number, even one that fails.
    windows_.emplace(description.label, Entry{description.label, Slot::Creating, next_instance_++});
  }
  // Only a Creating entry is erased, so a Live window under the label is kept.
  auto release = [this, label = description.label] {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.slot == Slot::Creating) windows_.erase(it);
  };
  if (host_.is_main_thread()) {
    // On the main thread creation runs directly; enqueueing and waiting there would block the
    // thread that drains the queue.
    if (loop_ended()) {
      release();
      return Error{std::string(kSendFailedError)};
    }
    return create_on_main(description);
  }
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  auto shared = std::make_shared<WindowDescription>(std::move(description));
  if (!enqueue([this, promise = std::move(promise), shared] { promise->set_value(create_on_main(*shared)); })) {
    release();
    return Error{std::string(kSendFailedError)};
  }
  auto result = wait_answer(future);
  // A failed wait means create_on_main never ran, so the reserved label is released here.
  if (!result.ok()) release();
  return result;
}

Result<void> Application::create_on_main(WindowDescription& description) {
  if (!description.icon && default_icon_) description.icon = default_icon_;
  // An owner must exist before the window it owns.
  const bool orphan = description.parent && !find_webview_window(*description.parent);
  Result<void> created =
      orphan ? Result<void>(Error{"runtime error: parent window `" + *description.parent + "` not found"})
             : host_.create_window(description);
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(description.label);
    // Each attempt clears an earlier closed-during-creation mark for the label.
    closed_during_creation_.erase(description.label);
    if (created.ok()) {
      if (it != windows_.end()) it->second.slot = Slot::Live;
    } else if (it != windows_.end() && it->second.slot == Slot::Creating) {
      windows_.erase(it);
    } else if (it == windows_.end()) {
      // Its window was destroyed while it was being made.
      closed_during_creation_.emplace(description.label);
    }
  }
  if (created.ok()) {
    // Events are emitted after windows_mutex_ is released, and a listener already finds the window
    // Live.
    emit(WindowEvent{WindowEventKind::WindowCreated, description.label, 0, 0, 1.0});
    emit(WindowEvent{WindowEventKind::WebviewCreated, description.label, 0, 0, 1.0});
  }
  return created;
}

std::optional<WindowInfo> Application::find_webview_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.slot != Slot::Live) return std::nullopt;
  // The instance lets a caller later check, through live_instance, that it still addresses the
  // same window.
  return WindowInfo{it->first, it->second.webview_label, it->second.instance};
}

std::vector<WindowInfo> Application::windows() const {
  std::vector<std::pair<uint64_t, WindowInfo>> live;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, entry] : windows_) {
      if (entry.slot == Slot::Live)
        live.push_back({entry.instance, WindowInfo{label, entry.webview_label, entry.instance}});
    }
  }
  // std::map orders by label; sorting by instance gives creation order, so "b" made before "a" is
  // listed first.
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WindowInfo> out;
  for (auto& [order, info] : live) out.push_back(std::move(info));
  return out;
}

Result<void> Application::window_op(std::string_view label, WindowOp op) {
  // Only a call on the main thread returns the host's result; a queued op's result is discarded.
  if (loop_ended()) return Error{std::string(kSendFailedError)};
  if (host_.is_main_thread()) return host_.apply(label, op);
  if (!enqueue([this, label = std::string(label), op = std::move(op)] { (void)host_.apply(label, op); })) {
    return Error{std::string(kSendFailedError)};
  }
  return {};
}

bool Application::live_instance(std::string_view label, uint64_t instance) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.slot == Slot::Live && it->second.instance == instance;
}

Result<void> Application::evaluate_script_in(std::string_view label, uint64_t instance, std::string script,
                                             bool bridge_world, std::function<bool()> still_wanted) {
  // Checked here and again in the task, since the label may be taken by a new window before the
  // main thread runs it.
  if (loop_ended() || !live_instance(label, instance)) return Error{std::string(kSendFailedError)};
  auto op = [bridge_world](std::string text) {
    WindowOp op = WindowOp::with_text(WindowOpKind::EvaluateScript, std::move(text));
    op.flag = bridge_world;
    return op;
  };
  if (host_.is_main_thread()) return host_.apply(label, op(std::move(script)));
  auto task = [this, label = std::string(label), instance, script = std::move(script), op,
               still_wanted = std::move(still_wanted)]() mutable {
    // A new window under the same label has a new instance, so the script is skipped rather than
    // sent to it.
    if (!live_instance(label, instance) || (still_wanted && !still_wanted())) return;
    (void)host_.apply(label, op(std::move(script)));
  };
  if (!enqueue(std::move(task))) return Error{std::string(kSendFailedError)};
  return {};
}

template <class T>
Result<T> Application::ask_main(std::function<Result<T>()> query) {
  if (loop_ended()) return Error{std::string(kSendFailedError)};
  // On the main thread the query runs directly, since waiting on the queue there could never be
  // answered.
  if (host_.is_main_thread()) return query();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  if (!enqueue([promise = std::move(promise), query = std::move(query)] { promise->set_value(query()); })) {
    return Error{std::string(kSendFailedError)};
  }
  return wait_answer(future);
}

Result<WindowState> Application::window_state(std::string_view label) {
  return ask_main<WindowState>([this, label = std::string(label)] { return host_.query(label); });
}

Result<std::vector<MonitorInfo>> Application::monitors() {
  return ask_main<std::vector<MonitorInfo>>([this]() -> Result<std::vector<MonitorInfo>> { return host_.monitors(); });
}

Result<PhysicalPosition> Application::cursor_position() {
  return ask_main<PhysicalPosition>([this] { return host_.cursor_position(); });
}

Result<void> Application::run_on_main(std::function<void()> work) {
  if (loop_ended()) return Error{std::string(kSendFailedError)};
  if (host_.is_main_thread()) {
    work();
    return {};
  }
  if (!enqueue(std::move(work))) return Error{std::string(kSendFailedError)};
  return {};
}

void Application::request_exit(int code) {
  if (host_.is_main_thread()) {
    // From other threads the quit is queued, and it is silently dropped once the queue is closed.
    host_.quit(code);
    return;
  }
  (void)enqueue([this, code] { host_.quit(code); });
}

void Application::set_page_handlers(std::shared_ptr<PageHandlers> handlers) { page_handlers_ = std::move(handlers); }
void Application::set_window_event_listener(std::function<void(const WindowEvent&)> listener) {
  event_listener_ = std::move(listener);
}
void Application::set_close_check(std::function<bool(std::string_view)> check) { close_check_ = std::move(check); }
void Application::add_exit_hook(std::function<void(int)> hook) { exit_hooks_.push_back(std::move(hook)); }
void Application::set_page_scripts(std::function<std::vector<PageScript>(std::string_view)> scripts) {
  page_scripts_ = std::move(scripts);
}

void Application::set_default_window_icon(IconPixels icon) { default_icon_ = std::move(icon); }

void Application::emit(const WindowEvent& event) {
  if (event_listener_) event_listener_(event);
}

void Application::window_event(const WindowEvent& event) { emit(event); }

bool Application::close_requested(std::string_view label) {
  // The close check runs before the event, and CloseRequested is emitted even when the close is
  // cancelled; true lets the host close the window.
  bool cancelled = close_check_ && close_check_(label);
  emit(WindowEvent{WindowEventKind::CloseRequested, std::string(label), 0, 0, 1.0});
  return !cancelled;
}

void Application::window_destroyed(std::string_view label) {
  bool last;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    // An unknown label is ignored: no event and no quit.
    if (it == windows_.end()) return;
    windows_.erase(it);
    last = windows_.empty();
  }
  emit(WindowEvent{WindowEventKind::Destroyed, std::string(label), 0, 0, 1.0});
  // Creating entries count as present, so the loop quits only when this erase empties the whole
  // table.
  if (last) host_.quit(0);
}

void Application::protocol_request(std::string_view webview_label, ProtocolRequest request, ProtocolResponder respond) {
  // Without page handlers the responder is still called, with a 500 plain-text answer.
  if (!page_handlers_) {
    ProtocolResponse response;
    response.status = 500;
    response.headers.push_back({"Content-Type", "text/plain"});
    const std::string text = "the page bridge is not available";
    response.body.assign(text.begin(), text.end());
    respond(std::move(response));
    return;
  }
  page_handlers_->protocol_request(webview_label, std::move(request), std::move(respond));
}

void Application::posted_message(PostedMessage message) {
  if (page_handlers_) page_handlers_->posted_message(std::move(message));
}

void Application::new_window_requested(std::string_view webview_label, std::string url, std::string source_url) {
  // Without page handlers a new-window request is ignored.
  if (page_handlers_) page_handlers_->new_window_requested(webview_label, url, source_url);
}

bool Application::closed_during_creation(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return closed_during_creation_.contains(label);
}

void Application::document_started(std::string_view label) {
  if (page_handlers_) page_handlers_->document_started(label);
}

}  // namespace skelvane::shell
