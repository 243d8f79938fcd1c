// When a host acts on a page that fails: a renderer that stalls for a moment
// is left alone, one that hangs is reloaded, and reloads and rebuilds are
// bounded so that a page failing at every start ends with a report instead
// of a loop. Times are milliseconds of a clock the host is given.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace skelvane::shell {

// Milliseconds since a fixed point; tests drive their own.
using Clock = std::function<uint64_t()>;

// Unresponsive reports come every few seconds while a renderer hangs; a
// level load or a busy machine gives a few of them and ends.
class HangWatch {
 public:
  // Reports that have gone on this long, with no break, make a hang.
  static constexpr uint64_t kHungAfterMs = 16000;
  // A longer gap between two reports: the earlier stall had ended.
  static constexpr uint64_t kBreakMs = 10000;

  // True when this report makes the page hung; the watch then starts over.
  bool report(uint64_t now);
  void reset() { first_.reset(); }

 private:
  std::optional<uint64_t> first_;
  uint64_t last_ = 0;
};

// At most kLimit recoveries within any kWindowMs: wide enough to take in a
// page that hangs at every start (each hang is seen only after a while).
class RecoveryBudget {
 public:
  static constexpr int kLimit = 3;
  static constexpr uint64_t kWindowMs = 180000;

  // Counts one recovery now; false when it is past the bound.
  bool take(uint64_t now);

 private:
  std::deque<uint64_t> taken_;
};

}  // namespace skelvane::shell
