// The time a run has left, driven by a clock the test sets: it follows the units left at every
// report, takes up a new pace within an interval or two, and counts only what this run did.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine/core/remaining_time.h"

namespace {

using Clock = RemainingTimeEstimate::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kFirstAfter = seconds(1);
constexpr auto kInterval = seconds(5);

// One report of a run: where it stands at a time since its start.
struct Report {
  milliseconds at;
  uint64_t done;
};

// A run of `total` units begun with `doneAtStart` units done, its reports at the given paces
// (units per second, each for a number of reports 100 ms apart); the estimate at each report.
struct PacedRun {
  uint64_t total;
  uint64_t doneAtStart;
  std::vector<std::pair<uint64_t, int>> paces;  // units per second, reports

  std::vector<std::pair<Report, int32_t>> Estimates() const {
    const Clock::time_point start{};
    RemainingTimeEstimate estimate(start, doneAtStart, kFirstAfter, kInterval);
    std::vector<std::pair<Report, int32_t>> out;
    Report r{milliseconds(0), doneAtStart};
    for (const auto& [pace, reports] : paces) {
      for (int i = 0; i < reports; ++i) {
        r.at += milliseconds(100);
        r.done += pace / 10;
        out.emplace_back(r, estimate.At(start + r.at, r.done, total));
      }
    }
    return out;
  }
};

TEST(RemainingTimeEstimate, ASteadyPaceGivesTheTimeLeftAtEveryReport) {
  // 100000 units at 1000 a second: 100 s in all.
  const PacedRun run{100000, 0, {{1000, 1000}}};
  std::vector<int32_t> shown;
  for (const auto& [report, seconds] : run.Estimates()) {
    SCOPED_TRACE(report.at.count());
    if (report.at < kFirstAfter) {
      EXPECT_EQ(seconds, -1) << "too early for a pace";
      continue;
    }
    const double left = static_cast<double>(run.total - report.done) / 1000;
    EXPECT_NEAR(seconds, left, 1.0);
    shown.push_back(seconds);
  }
  // The figure moves as the run goes, not only when the pace is taken again.
  ASSERT_GT(shown.size(), 50u);
  EXPECT_LT(shown[50], shown[0]);
  EXPECT_EQ(shown.back(), 0);
}

TEST(RemainingTimeEstimate, AChangeOfPaceIsTakenUpWithinTwoIntervals) {
  struct Case {
    const char* what;
    uint64_t before, after;  // units per second
  };
  for (const Case c : {Case{"slows to a quarter", 4000, 1000}, Case{"speeds up fourfold", 1000, 4000}}) {
    SCOPED_TRACE(c.what);
    // 20 s at the first pace, then the second to the end.
    const uint64_t total = 20 * c.before + 200 * c.after;
    const PacedRun run{total, 0, {{c.before, 200}, {c.after, 2000}}};
    const milliseconds change = seconds(20);
    for (const auto& [report, seconds] : run.Estimates()) {
      if (report.done >= total) break;
      SCOPED_TRACE(report.at.count());
      const double left = static_cast<double>(total - report.done);
      if (report.at >= kFirstAfter && report.at <= change) {
        EXPECT_NEAR(seconds, left / c.before, 1.0);
      }
      if (report.at >= change + 2 * kInterval) {
        EXPECT_NEAR(seconds, left / c.after, 1.0);
      }
    }
  }
}

// A resumed run: half was done by the run before; this run's pace alone gives the time left,
// not that half counted as done in this run's first second.
TEST(RemainingTimeEstimate, AResumedRunCountsOnlyWhatItDidItself) {
  const PacedRun run{100000, 50000, {{1000, 100}}};
  const auto estimates = run.Estimates();
  for (const auto& [report, seconds] : estimates) {
    if (report.at < kFirstAfter) continue;
    SCOPED_TRACE(report.at.count());
    EXPECT_NEAR(seconds, static_cast<double>(run.total - report.done) / 1000, 1.0);
  }
  // Before this run has done anything there is no pace, however long it waited.
  RemainingTimeEstimate idle(Clock::time_point{}, 50000, kFirstAfter, kInterval);
  EXPECT_EQ(idle.At(Clock::time_point{} + seconds(30), 50000, 100000), -1);
  EXPECT_GE(idle.At(Clock::time_point{} + seconds(31), 50100, 100000), 0);
}

TEST(RemainingTimeEstimate, EdgesOfTheFigure) {
  const Clock::time_point start{};
  {
    // A crawl over a large disk: the most seconds that fit.
    RemainingTimeEstimate crawl(start, 0, kFirstAfter, kInterval);
    EXPECT_EQ(crawl.At(start + seconds(100), 1, 1ull << 40), INT32_MAX);
  }
  {
    // More done than the total (a carved file read past the end): nothing left.
    RemainingTimeEstimate past(start, 0, kFirstAfter, kInterval);
    EXPECT_EQ(past.At(start + seconds(2), 1200, 1000), 0);
  }
  {
    // A count that steps back within a window keeps the pace it had.
    RemainingTimeEstimate back(start, 0, kFirstAfter, kInterval);
    EXPECT_EQ(back.At(start + seconds(1), 1000, 11000), 10);
    EXPECT_EQ(back.At(start + seconds(7), 900, 11000), 10);
    // Its next pace spans the whole window: 1000 more in 7 s.
    EXPECT_NEAR(back.At(start + seconds(8), 2000, 11000), 63, 1);
  }
}

}  // namespace

namespace {

// A failing disk: readable units at 1000 a second, then a stretch of unreadable ones at 10 a
// second (each a slow failed read), then readable again; one report every 100 ms on a clock the
// test drives. The estimate paces the two kinds apart: during the stretch it may say it cannot
// tell (-1), it never stretches the stretch's pace over what is left, and after the stretch it
// is the readable pace's again.
TEST(RemainingTimeEstimate, UnreadableUnitsArePacedApartFromReadableOnes) {
  struct Case {
    const char* what;
    uint64_t readableBefore, unreadable, readableAfter;
  };
  for (const Case c : {Case{"a stretch in the middle", 40000, 300, 17000},
                       Case{"a stretch at the start", 0, 200, 30000},
                       Case{"a stretch near the end", 60000, 200, 500}}) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start{};
    const uint64_t total = c.readableBefore + c.unreadable + c.readableAfter;
    RemainingTimeEstimate estimate(start, 0, kFirstAfter, kInterval);
    milliseconds at{0};
    uint64_t done = 0, bad = 0;
    std::vector<std::pair<double, int32_t>> shown;  // true seconds left, estimate
    auto report = [&](uint64_t readable, uint64_t unreadable) {
      at += milliseconds(100);
      done += readable + unreadable;
      bad += unreadable;
      const uint64_t badLeft = c.unreadable - bad;
      const uint64_t readableLeft = total - done - badLeft;
      const double left = static_cast<double>(readableLeft) / 1000 + static_cast<double>(badLeft) / 10;
      shown.emplace_back(left, estimate.At(start + at, done, total, bad));
    };
    for (uint64_t i = 0; i < c.readableBefore / 100; ++i) report(100, 0);
    for (uint64_t i = 0; i < c.unreadable; ++i) report(0, 1);
    const size_t afterStretch = shown.size();
    for (uint64_t i = 0; i < c.readableAfter / 100; ++i) report(100, 0);
    for (size_t i = 0; i < shown.size(); ++i) {
      const auto [left, seconds] = shown[i];
      SCOPED_TRACE(i);
      if (seconds == -1) continue;
      EXPECT_LE(seconds, 2 * left + 5) << "the stretch's pace stretched over the rest";
      // Two intervals after the stretch the estimate is the readable pace's.
      if (i >= afterStretch + 2 * static_cast<size_t>(kInterval / milliseconds(100))) {
        EXPECT_NEAR(seconds, left, 1.0);
      }
    }
    // It said something after the stretch, when enough was left to say it.
    if (c.readableAfter >= 10000) {
      EXPECT_NE(shown.back().second, -1);
    }
  }
}

}  // namespace
