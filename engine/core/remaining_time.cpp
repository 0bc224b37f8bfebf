#include "engine/core/remaining_time.h"

#include <algorithm>
#include <climits>

int32_t RemainingAtPace(uint64_t left, uint64_t done, std::chrono::steady_clock::duration elapsed,
                        std::chrono::steady_clock::duration firstAfter) {
  if (done == 0 || elapsed < firstAfter || elapsed.count() <= 0) return -1;
  // In floating point: sectors of a large disk times nanoseconds pass 64 bits.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double estimate = static_cast<double>(left) * seconds / static_cast<double>(done);
  return static_cast<int32_t>(std::min(estimate, static_cast<double>(INT32_MAX)));
}

RemainingTimeEstimate::RemainingTimeEstimate(Clock::time_point start, uint64_t doneAtStart,
                                             Clock::duration firstAfter, Clock::duration interval)
    : sampleTime_(start), sampleDone_(doneAtStart), firstAfter_(firstAfter), interval_(interval) {}

int32_t RemainingTimeEstimate::At(Clock::time_point now, uint64_t done, uint64_t total,
                                  uint64_t unreadable) {
  const Clock::duration since = now - sampleTime_;
  const bool due = unitsPerSecond_ > 0 ? since >= interval_ : since >= firstAfter_;
  // A window in which nothing was done (or the count stepped back) keeps the pace it had.
  if (due && done > sampleDone_ && since.count() > 0) {
    const double seconds = std::chrono::duration<double>(since).count();
    const uint64_t units = done - sampleDone_;
    const uint64_t bad = std::min(units, unreadable - std::min(unreadable, sampleUnreadable_));
    const uint64_t good = units - bad;
    if (bad == 0) {
      unitsPerSecond_ = static_cast<double>(units) / seconds;
      cannotTell_ = false;
    } else {
      // The readable units' share of the window at the pace they kept; the rest went to the
      // unreadable ones.
      const double goodSeconds = unitsPerSecond_ > 0 ? static_cast<double>(good) / unitsPerSecond_ : 0;
      cannotTell_ = unitsPerSecond_ <= 0 || goodSeconds < seconds / 2;
    }
    sampleTime_ = now;
    sampleDone_ = done;
    sampleUnreadable_ = unreadable;
  }
  if (unitsPerSecond_ <= 0 || cannotTell_) return -1;
  const double left = static_cast<double>(total - std::min(total, done));
  return static_cast<int32_t>(std::min(left / unitsPerSecond_, static_cast<double>(INT32_MAX)));
}
