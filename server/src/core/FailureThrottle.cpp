/*
 * Counts failed requests per address and blocks an address once maxFailures of them fall inside
 * the window, for blockFor. ForgetOld lazily drops expired failures and an ended block for one
 * address. SweepIfDue, run at most once per window from IsBlocked and RecordFailure, erases
 * addresses with nothing left, so memory holds only recent ones.
 */
#include "core/FailureThrottle.h"

#include <iterator>

namespace exam {

void FailureThrottle::ForgetOld(History& history, SteadyTime now) const {
  // A block ends exactly at blockedUntil, and a failure exactly one window old is already dropped.
  if (history.blockedUntil && now >= *history.blockedUntil) {
    history.blockedUntil.reset();
  }
  while (!history.failures.empty() && now - history.failures.front() >= limits_.window) {
    history.failures.pop_front();
  }
}

bool FailureThrottle::IsBlocked(std::string_view address, SteadyTime now) {
  SweepIfDue(now);
  const auto found = histories_.find(address);
  if (found == histories_.end()) {
    return false;
  }
  ForgetOld(found->second, now);
  return found->second.blockedUntil.has_value();
}

// This check removes nothing, so a block that has ended reads as not blocked even while it is
// still stored.
bool FailureThrottle::IsBlockedAt(std::string_view address, SteadyTime now) const {
  const auto found = histories_.find(address);
  return found != histories_.end() && found->second.blockedUntil && now < *found->second.blockedUntil;
}

void FailureThrottle::RecordFailure(std::string_view address, SteadyTime now) {
  // A maxFailures of 0 turns throttling off: nothing is stored, so IsBlocked stays false.
  if (limits_.maxFailures == 0) {
    return;
  }
  SweepIfDue(now);
  auto found = histories_.find(address);
  if (found == histories_.end()) {
    found = histories_.emplace(std::string(address), History{}).first;
  }
  History& history = found->second;
  ForgetOld(history, now);
  if (history.blockedUntil) {
    return;  // throttled requests do not extend the block
  }
  history.failures.push_back(now);
  // With the defaults, the tenth failure within 60 s blocks the address for 60 s; the failures are
  // cleared, so counting starts again from zero once the block ends.
  if (history.failures.size() >= limits_.maxFailures) {
    history.blockedUntil = now + limits_.blockFor;
    history.failures.clear();
  }
}

void FailureThrottle::SweepIfDue(SteadyTime now) {
  if (lastSweep_ && now - *lastSweep_ < limits_.window) {
    return;
  }
  lastSweep_ = now;
  for (auto it = histories_.begin(); it != histories_.end();) {
    ForgetOld(it->second, now);
    it = (it->second.failures.empty() && !it->second.blockedUntil) ? histories_.erase(it) : std::next(it);
  }
}

}  // namespace exam
