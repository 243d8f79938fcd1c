/*
 * Lets a single worker thread run queued reads, one lane per name, with the lanes taking turns.
 * read counts a text against its lane's limits and queues it with a Hold whose deleter gives the
 * count back through State::release. work takes the front lane of turns, runs one text and puts
 * the lane back if more wait. All lane state sits in a shared State under one mutex, so holds that
 * outlive the reader still find it.
 */
#include "bridge/core/text_reader.h"

#include <algorithm>

namespace skelvane::bridge {

TextReader::TextReader(size_t most_texts, size_t most_bytes) : most_texts_(most_texts), most_bytes_(most_bytes) {}

TextReader::~TextReader() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (auto& [name, lane] : state_->lanes)
      for (auto& text : lane.waiting) dropped.push_back(std::move(text));
    for (auto& [name, lane] : state_->lanes) lane.waiting.clear();
    state_->turns.clear();
  }
  state_->wake.notify_all();
  if (worker_.joinable()) worker_.join();
  dropped.clear();  // their holds take the lock
}

bool TextReader::read(std::string_view lane_name, size_t bytes, std::function<void(Hold)> read) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) return false;
  auto it = s.lanes.find(lane_name);
  if (it == s.lanes.end()) it = s.lanes.emplace(std::string(lane_name), Lane{}).first;
  Lane& lane = it->second;
  // The clamp keeps the subtraction from wrapping: with a limit of 100 and 90 bytes held, a text
  // of 20 bytes is refused since 20 > 10.
  if (lane.texts >= most_texts_ || bytes > most_bytes_ - std::min(most_bytes_, lane.bytes)) {
    // A lane made just now for this call is removed again, so a refusal leaves no empty entry
    // behind.
    if (lane.texts == 0) s.lanes.erase(it);
    return false;
  }
  ++lane.texts;
  lane.bytes += bytes;
  // The hold ends the text's count, on whichever thread lets it go last; it
  // is never null, so a hold tells a text read aside.
  Hold hold(static_cast<void*>(state_.get()),
            [state = state_, name = it->first, bytes](void*) { state->release(name, bytes); });
  lane.waiting.push_back([read = std::move(read), hold = std::move(hold)]() mutable { read(std::move(hold)); });
  // Only a lane whose queue was empty joins turns; a lane already in turns keeps its place.
  if (lane.waiting.size() == 1) s.turns.push_back(it->first);
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  lock.unlock();
  s.wake.notify_one();
  return true;
}

bool TextReader::idle(std::string_view lane_name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lanes.find(lane_name);
  return it == state_->lanes.end() || it->second.texts == 0;
}

void TextReader::State::release(const std::string& lane_name, size_t bytes) {
  std::lock_guard lock(mutex);
  auto it = lanes.find(lane_name);
  if (it == lanes.end()) return;
  Lane& lane = it->second;
  --lane.texts;
  lane.bytes -= bytes;
  // A lane is dropped only when nothing is counted or queued, and idle then reports true for it.
  if (lane.texts == 0 && lane.waiting.empty()) lanes.erase(it);
}

void TextReader::work() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&s] { return s.stopping || !s.turns.empty(); });
    if (s.stopping) return;
    const std::string name = std::move(s.turns.front());
    s.turns.pop_front();
    Lane& lane = s.lanes.at(name);
    std::function<void()> next = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    // The lane's next text waits for the other lanes' turns.
    if (!lane.waiting.empty()) s.turns.push_back(name);
    lock.unlock();
    next();
    next = nullptr;  // its hold, unless the call took it along
    lock.lock();
  }
}

}  // namespace skelvane::bridge
