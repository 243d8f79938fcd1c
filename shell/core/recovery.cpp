/*
 * Times hangs and bounds recoveries; a clock that goes backwards restarts the hang watch and drops
 * earlier budget entries.
 */
#include "shell/core/recovery.h"

namespace skelvane::shell {

bool HangWatch::report(uint64_t now) {
  if (!first_ || now < last_ || now - last_ > kBreakMs) first_ = now;
  last_ = now;
  // With reports at 0, 4000, 8000, 12000 and 16000, the last one returns true.
  if (now - *first_ < kHungAfterMs) return false;
  first_.reset();
  return true;
}

bool RecoveryBudget::take(uint64_t now) {
  while (!taken_.empty() && (now < taken_.front() || now - taken_.front() >= kWindowMs)) taken_.pop_front();
  if (taken_.size() >= size_t(kLimit)) return false;
  taken_.push_back(now);
  return true;
}

}  // namespace skelvane::shell
