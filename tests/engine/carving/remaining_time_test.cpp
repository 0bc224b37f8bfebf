// The time a scan has left: from the pace kept so far, and, while one long file is read on,
// from the read-on's own pace rather than the sweep's estimate of when it began.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "engine/carving/carve_context.h"
#include "engine/carving/length_read_on.h"
#include "engine/core/remaining_time.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RemainingTime, ThePaceSoFarGivesTheTimeLeftOnceItIsKnown) {
  struct Case {
    const char* what;
    uint64_t left, done;
    std::chrono::steady_clock::duration elapsed;
    int32_t expected;
  };
  const Case cases[] = {
      {"too early for a pace", 700, 300, milliseconds(999), -1},
      {"nothing done yet (a resume before its first read)", 700, 0, seconds(10), -1},
      {"a second in, 30% done", 700, 300, seconds(1), 2},
      {"half-way", 1000, 1000, seconds(60), 60},
      {"all done", 0, 1000, seconds(60), 0},
      {"a 200 GiB disk at a crawl", 419430400ull, 1, seconds(100), INT32_MAX},
      {"sectors of a large disk times nanoseconds", 1ull << 40, 1ull << 40, seconds(1000000), 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RemainingAtPace(c.left, c.done, c.elapsed, seconds(1)), c.expected);
  }
}

// The carve context as one carve sets it: the sweep's figures when the carve began.
struct ReadOnCarve {
  ReadOnCarve(int32_t sweepEstimate, std::chrono::steady_clock::duration since) : saved(GetCarveContext()) {
    CarveContext& ctx = GetCarveContext();
    ctx.scanCallback = &ReadOnCarve::Report;
    ctx.callbackContext = this;
    ctx.scale = 90;
    ctx.sectorsDone = 1000;
    ctx.totalSectors = 10000;
    ctx.remainingSeconds = sweepEstimate;
    ctx.carveStart = std::chrono::steady_clock::now() - since;
  }
  ~ReadOnCarve() { GetCarveContext() = saved; }
  static int32_t Report(void* self, int32_t, int32_t, int32_t remaining, uint64_t, uint64_t, uint64_t, uint32_t) {
    static_cast<ReadOnCarve*>(self)->reported = remaining;
    return 0;
  }
  CarveContext saved;
  int32_t reported = -2;
};

// A read-on of gigabytes that began in the sweep's first second reports the time left at its
// own pace once it has run a while, not "not known" to its end.
TEST(RemainingTime, ALongReadOnReportsItsOwnPace) {
  {
    ReadOnCarve carve(-1, seconds(1));
    ASSERT_TRUE(ReportReadOnProgress(4000));
    EXPECT_EQ(carve.reported, -1) << "a second into the read-on the sweep's estimate stands";
  }
  {
    ReadOnCarve carve(42, seconds(1));
    ASSERT_TRUE(ReportReadOnProgress(4000));
    EXPECT_EQ(carve.reported, 42);
  }
  {
    // 4000 sectors in 20 s, 5000 of the 10000 left: 25 s.
    ReadOnCarve carve(-1, seconds(20));
    ASSERT_TRUE(ReportReadOnProgress(4000));
    EXPECT_NEAR(carve.reported, 25, 1);
  }
}

}  // namespace
