/*
 * Tracks, per web view, which document texts have called since the last commit and which have
 * ended. admit refuses ended texts, current answers delivery questions, and start moves every seen
 * text into the ended record.
 */
#include "bridge/core/documents.h"

namespace skelvane::bridge {

bool is_document_text(std::string_view text) {
  if (text.size() > kMaxDocumentText) return false;
  for (unsigned char c : text) {
    // Only bytes 0x21 through 0x7e pass, so spaces and non-ASCII bytes fail; the empty text
    // passes.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

bool DocumentTable::admit(std::string_view label, std::string_view document) {
  if (document.empty()) return true;
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) it = records_.emplace(std::string(label), Record{}).first;
  if (it->second.ended.count(document)) return false;
  // Past kKeptCurrent the text is still admitted but not recorded, so current is false for it and
  // nothing is delivered to it.
  if (it->second.seen.size() < kKeptCurrent) it->second.seen.emplace(document);
  return true;
}

bool DocumentTable::current(std::string_view label, std::string_view document) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  return it != records_.end() && it->second.seen.count(document) > 0;
}

std::vector<std::string> DocumentTable::start(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return {};
  Record& r = it->second;
  std::vector<std::string> gone(r.seen.begin(), r.seen.end());
  for (const auto& d : gone) {
    r.ended.insert(d);
    r.ended_order.push_back(d);
  }
  r.seen.clear();
  // The oldest ended texts are forgotten first; once a text is forgotten, admit accepts it again.
  while (r.ended_order.size() > kKeptEnded) {
    r.ended.erase(r.ended_order.front());
    r.ended_order.pop_front();
  }
  return gone;
}

void DocumentTable::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(label);
  if (it != records_.end()) records_.erase(it);
}

}  // namespace skelvane::bridge
