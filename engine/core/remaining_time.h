#pragma once
// The time a scan has left, at the pace it has kept so far.
#include <chrono>
#include <cstdint>

// Seconds for `left` more units when `done` units took `elapsed`; -1 (not known yet) before
// `firstAfter` has passed or while nothing is done. At most INT32_MAX.
int32_t RemainingAtPace(uint64_t left, uint64_t done, std::chrono::steady_clock::duration elapsed,
                        std::chrono::steady_clock::duration firstAfter);

// The time one run has left, from the pace of that run alone: units an earlier run did (a
// resume) were not done in this run's time. The pace is taken afresh at most every `interval`,
// over the units done since it was last taken (the first time: since the run began), so that a
// change of pace shows within an interval or two and a momentary one does not make the figure
// flicker; at every call in between, the time left follows the units still left at that pace.
// Units that could not be read (a failing disk's bad sectors, which may take seconds each or
// none) are paced apart: the time left is the readable pace's, and while unreadable units took
// most of the last interval the estimate cannot tell (-1) rather than stretch their pace over
// the rest.
class RemainingTimeEstimate {
 public:
  using Clock = std::chrono::steady_clock;
  RemainingTimeEstimate() = default;
  // doneAtStart: the units done when this run began (those of an earlier run).
  RemainingTimeEstimate(Clock::time_point start, uint64_t doneAtStart, Clock::duration firstAfter,
                        Clock::duration interval);
  // done: units done in all, an earlier run's among them. Seconds left, -1 while not known
  // (before `firstAfter` has passed, or while this run has done nothing); at most INT32_MAX.
  // unreadable: of the units done, those that could not be read.
  int32_t At(Clock::time_point now, uint64_t done, uint64_t total, uint64_t unreadable = 0);

 private:
  Clock::time_point sampleTime_{};
  uint64_t sampleDone_ = 0;
  Clock::duration firstAfter_{};
  Clock::duration interval_{};
  uint64_t sampleUnreadable_ = 0;
  double unitsPerSecond_ = 0;  // of readable units; 0: no pace yet
  bool cannotTell_ = false;    // unreadable units took the last interval
};
