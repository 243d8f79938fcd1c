// Large texts of pages (protocol bodies, posted messages) read away from the
// main thread, so the time one page's texts take holds up no other page's
// calls. One worker reads; each web view's texts wait in a lane of their own,
// in order, and the lanes take turns, so a page's backlog delays only itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace skelvane::bridge {

// Texts from this size on are read by the reader; smaller ones cost the main
// thread less than the hand-over would.
inline constexpr size_t kReadAsideBytes = 64 * 1024;

class TextReader {
 public:
  // A lane holds at most `most_texts` texts of `most_bytes` in all, waiting,
  // being read or being handed on.
  TextReader(size_t most_texts, size_t most_bytes);
  // Texts still waiting are dropped unread.
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Held until the text is done with (its call routed or refused): the lane
  // counts it until then.
  using Hold = std::shared_ptr<void>;
  // Reads `read` on the worker, after the lane's earlier texts; false when
  // the lane is full, and nothing is queued.
  bool read(std::string_view lane, size_t bytes, std::function<void(Hold)> read);
  // Nothing of the lane is waiting, being read or handed on: a small text of
  // it may be read at once and stay in order.
  bool idle(std::string_view lane) const;

 private:
  struct Lane {
    std::deque<std::function<void()>> waiting;
    size_t texts = 0, bytes = 0;
  };
  // Shared with the holds, which may outlive the reader (a call on its way).
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, Lane, std::less<>> lanes;
    std::deque<std::string> turns;  // lanes with texts waiting, the next first
    bool stopping = false;
    void release(const std::string& lane, size_t bytes);
  };
  void work();

  const size_t most_texts_, most_bytes_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread worker_;
};

}  // namespace skelvane::bridge
