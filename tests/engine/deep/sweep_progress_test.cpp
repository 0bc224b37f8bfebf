// The deep scan's bar and time left as the sweep goes, on a clock the test drives by the
// sectors swept: the bar never shows more than is swept, the time left follows the sectors
// still left at this run's pace, takes up a change of pace, and a resumed scan does not count
// the sectors of the run before as done in its own time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <vector>

#include "engine/deep/professional_recovery.h"
#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock of one scan, moved on by each sweep report: it then reads the time at which the
// next request of 128 sectors ends at the pace of the moment (sectors per second, by the
// sectors done), so that the driver sees at each report the time its sectors took.
struct PacedSweep {
  struct Seen {
    int32_t percent;
    int32_t remaining;
    uint64_t done, total;
    double sectorsPerSecond;  // the pace the sectors up to `done` were swept at
    double seconds;           // since the sweep began, when `done` were swept
  };
  std::function<double(uint64_t done)> pace;
  Clock::time_point now{};
  double seconds = 0;
  uint64_t lastDone = 0;
  bool first = true;
  int32_t stopAt = -1;  // sweep reports before a stop; -1: none
  std::vector<Seen> seen;
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, scale

  void Attach(IFileRecoveryParse& engine) {
    dynamic_cast<CProfessionalRecovery&>(engine).SetPaceClock([this] { return now; });
    engine.SetProgressCallback(&PacedSweep::Callback, nullptr, this, 100);
  }

  static int32_t Callback(void* self, int32_t percent, int32_t scale, int32_t remaining,
                          uint64_t done, uint64_t total, uint64_t, uint32_t) {
    auto* p = static_cast<PacedSweep*>(self);
    p->calls.emplace_back(percent, scale);
    if (scale != DEEP_SCAN_SWEEP_SCALE) return 0;
    // The first request began where the sweep began (an earlier run's end, on a resume).
    if (p->first) p->lastDone = done - std::min<uint64_t>(done, 128);
    p->first = false;
    const double rate = p->pace(done);
    // A read-on reports where it reads, ahead of the sweep; the sweep's next report steps back.
    if (done > p->lastDone) p->seconds += static_cast<double>(done - p->lastDone) / rate;
    p->seen.push_back({percent, remaining, done, total, rate, p->seconds});
    p->now = Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(p->seconds + 128 / rate));
    p->lastDone = done;
    return static_cast<int32_t>(p->seen.size()) == p->stopAt ? CancelCode : 0;
  }
};

// An image that no file system claims, all zeros: the whole of it is swept, with nothing before.
std::string ZeroImage(const ScratchDir& dir, uint64_t bytes) {
  const std::string path = dir.File("raw.img");
  WriteFileBytes(path, std::vector<uint8_t>(bytes, 0));
  return path;
}

constexpr uint64_t kImageBytes = 8u << 20;  // 16384 sectors

// The time left that the scan shows after report i, against the sectors left at the pace
// they are swept at now (once a pace is known, and `settled` says the window holds only it).
void ExpectTimeLeftFollowsThePace(const std::vector<PacedSweep::Seen>& seen,
                                  const std::function<bool(size_t)>& settled) {
  size_t checked = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const PacedSweep::Seen& s = seen[i];
    if (!settled(i) || s.remaining < 0) continue;
    SCOPED_TRACE("report " + std::to_string(i) + ", " + std::to_string(s.done) + " swept");
    EXPECT_NEAR(s.remaining, static_cast<double>(s.total - s.done) / s.sectorsPerSecond, 1.0);
    ++checked;
  }
  EXPECT_GT(checked, seen.size() / 2);
}

TEST(SweepProgress, TheTimeLeftFollowsTheSectorsLeftAtASteadyPace) {
  ScratchDir dir;
  ScopedDataHome home;
  auto engine = CreateEngineForImage(ZeroImage(dir, kImageBytes), 1001, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  PacedSweep sweep;
  sweep.pace = [](uint64_t) { return 256.0; };  // 64 s for the image
  sweep.Attach(*engine);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  ASSERT_GT(sweep.seen.size(), 20u);
  EXPECT_EQ(sweep.seen.front().remaining, -1) << "no pace in the first second";
  ExpectTimeLeftFollowsThePace(sweep.seen, [](size_t) { return true; });
  // It moves as the scan goes: between two takings of the pace (5 s) it counts down.
  std::vector<int32_t> shown;
  for (const auto& s : sweep.seen)
    if (s.remaining >= 0 && (shown.empty() || shown.back() != s.remaining)) shown.push_back(s.remaining);
  EXPECT_GT(shown.size(), 40u);
}

TEST(SweepProgress, TheTimeLeftTakesUpAChangeOfPace) {
  ScratchDir dir;
  ScopedDataHome home;
  auto engine = CreateEngineForImage(ZeroImage(dir, kImageBytes), 1001, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  constexpr uint64_t kHalf = kImageBytes / 512 / 2;
  PacedSweep sweep;
  sweep.pace = [](uint64_t done) { return done <= kHalf ? 1024.0 : 128.0; };
  sweep.Attach(*engine);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  // At the fast pace from the start; at the slow one once two windows of 5 s have passed
  // since it began (the first may straddle the change).
  double changedAt = -1;
  for (const auto& seen : sweep.seen)
    if (changedAt < 0 && seen.done > kHalf) changedAt = seen.seconds;
  ASSERT_GT(changedAt, 0);
  ExpectTimeLeftFollowsThePace(sweep.seen, [&](size_t i) {
    return sweep.seen[i].done <= kHalf || sweep.seen[i].seconds >= changedAt + 10.5;
  });
  const auto& late = sweep.seen[sweep.seen.size() * 3 / 4];
  EXPECT_GT(late.remaining, 20) << "a quarter of the image at 128 sectors a second";
}

// A GIF without its trailer at the first sector of an image no file system claims: carving
// reads it on to the image's end, reporting from inside the one sector it carves. Those
// reports give the bar and the time left of the sweep's own.
TEST(SweepProgress, ALongReadOnReportsTheSweepsBarAndTimeLeft) {
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = dir.File("gif.img");
  std::vector<uint8_t> bytes(kImageBytes, 0x55);
  const char head[] = "GIF89a";
  std::copy(head, head + 6, bytes.begin());
  WriteFileBytes(image, bytes);
  auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  PacedSweep sweep;
  sweep.pace = [](uint64_t) { return 256.0; };
  sweep.Attach(*engine);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  ASSERT_GT(sweep.seen.size(), 20u) << "the read-on reports as it goes";
  EXPECT_EQ(engine->GetItemCount(), 1u);
  for (const auto& s : sweep.seen) {
    const int64_t bar = int64_t{s.percent} * DEEP_SCAN_SWEEP_SCALE / 100;
    EXPECT_LE(bar, static_cast<double>(s.done) * 100 / static_cast<double>(s.total)) << s.done;
  }
  ExpectTimeLeftFollowsThePace(sweep.seen, [](size_t) { return true; });
}

// A scan stopped half-way and resumed by a new engine: its time left is that of its own pace.
// Counting the first run's sectors as swept in the new run's first second would show a
// second or two for the half that is left.
TEST(SweepProgress, AResumedScanReckonsItsPaceFromItsOwnSectors) {
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = ZeroImage(dir, kImageBytes);
  {
    auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_NE(first, nullptr);
    PacedSweep sweep;
    sweep.pace = [](uint64_t) { return 100000.0; };
    sweep.stopAt = 64;
    sweep.Attach(*first);
    ASSERT_EQ(first->Scan(nullptr), CancelCode);
  }
  auto second = CreateEngineForImage(image, 1001, kScanModeDeep);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(dynamic_cast<CProfessionalRecovery&>(*second).resumeAvailable());
  PacedSweep sweep;
  sweep.pace = [](uint64_t) { return 256.0; };
  sweep.Attach(*second);
  ASSERT_EQ(second->Scan(nullptr), 0);
  ASSERT_FALSE(sweep.seen.empty());
  EXPECT_GT(sweep.seen.front().done, kImageBytes / 512 / 4) << "it went on from where it stopped";
  ExpectTimeLeftFollowsThePace(sweep.seen, [](size_t) { return true; });
}

// The bar against the sectors swept: a scan with a quick part gives it the first 9 of the bar
// and the sweep the rest; a scan without one gives the sweep the whole bar, never more than
// the sectors swept.
TEST(SweepProgress, TheBarFollowsTheSectorsSwept) {
  {
    SCOPED_TRACE("no file system: no quick part");
    ScratchDir dir;
    ScopedDataHome home;
    auto engine = CreateEngineForImage(ZeroImage(dir, kImageBytes), 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    PacedSweep sweep;
    sweep.pace = [](uint64_t) { return 1000.0; };
    sweep.Attach(*engine);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    ASSERT_FALSE(sweep.seen.empty());
    for (const auto& s : sweep.seen) {
      const int64_t bar = int64_t{s.percent} * DEEP_SCAN_SWEEP_SCALE / 100;
      const double swept = static_cast<double>(s.done) * 100 / static_cast<double>(s.total);
      EXPECT_LE(bar, swept) << s.done;
      EXPECT_GE(bar, swept - 3) << s.done;
    }
    EXPECT_EQ(sweep.seen.front().percent * DEEP_SCAN_SWEEP_SCALE / 100, 0);
    EXPECT_EQ(sweep.seen.back().percent * DEEP_SCAN_SWEEP_SCALE / 100, 99);
    EXPECT_EQ(sweep.calls.back(), std::make_pair(100, 100));
  }
  {
    SCOPED_TRACE("FAT32: the quick part first");
    REQUIRE_FIXTURE("fat32.img");
    ScopedDataHome home;
    auto engine = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    PacedSweep sweep;
    sweep.pace = [](uint64_t) { return 1000.0; };
    sweep.Attach(*engine);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    ASSERT_FALSE(sweep.seen.empty());
    for (const auto& [percent, scale] : sweep.calls) {
      if (scale == DEEP_SCAN_FAST_SCALE) {
        EXPECT_LE(percent * scale / 100, 9);
      }
    }
    for (const auto& s : sweep.seen)
      EXPECT_EQ(s.percent, static_cast<int32_t>(s.done * 100 / s.total) + 10) << s.done;
    EXPECT_EQ(sweep.calls.back(), std::make_pair(100, 100));
  }
}

}  // namespace
