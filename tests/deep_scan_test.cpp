/*
 * Checks that the engine factories pick an engine that fits the image and the scan mode, and that
 * a deep scan finds deleted files, reports its progress and can be stopped and resumed. Progress
 * collects the reports and can cancel a scan from inside its callback; Keys turns an engine's
 * records into a set by which two scans are compared. Each test makes a ScopedDataHome before its
 * first engine.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_factories.h"
#include "engine/fast_ext_recovery.h"
#include "engine/fast_fat_recovery.h"
#include "engine/fast_ntfs_recovery.h"
#include "engine/professional_recovery.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "test_support.h"

namespace {

const char kAllTypes[] = ".jpg.png.wav.zip.pdf.txt.bin.other";

struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, scale
  // The count is raised before it is compared, so it starts at 1 and -1 lets the scan run to its
  // end; 200 cancels at the 200th sweep report.
  int32_t stopAfterSweepCalls = -1;
  int32_t sweepCalls = 0;

  static int32_t Callback(void* self, int32_t percent, int32_t scale, int32_t, uint64_t, uint64_t,
                          uint64_t, uint32_t) {
    auto* p = static_cast<Progress*>(self);
    p->calls.emplace_back(percent, scale);
    // Reports of another scale are recorded but not counted, because && skips the increment for
    // them.
    if (scale == DEEP_SCAN_SWEEP_SCALE && ++p->sweepCalls == p->stopAfterSweepCalls) return CancelCode;
    return 0;
  }
};

using RecordKey = std::tuple<uint32_t, std::string, uint64_t, uint64_t>;

std::set<RecordKey> Keys(IFileRecoveryParse& engine) {
  RecordList list;
  engine.GetItemsByType(kAllTypes, &list);
  std::set<RecordKey> keys;
  for (const auto& r : list) {
    const uint64_t size = r.size;
    const uint64_t sector = r.entrySector;
    // Records equal in engine kind, name, size and entry sector collapse into one key.
    keys.emplace(r.engineKind, RecordName(r), size, sector);
  }
  return keys;
}

TEST(EngineFactories, QuickModeGivesTheEngineOfTheFileSystem) {
  for (const char* image : {"fat32.img", "ntfs.img", "ext4.img"}) REQUIRE_FIXTURE(image);
  ScopedDataHome home;
  auto fat = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastFatRecovery*>(fat.get()), nullptr);
  auto ntfs = CreateEngineForImage(FixturePath("ntfs.img"), 1002, kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastNtfsRecovery*>(ntfs.get()), nullptr);
  // The factory by disk number can reach the image only while it is registered, so the entry is
  // removed after the check.
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(93, FixturePath("ext4.img"), 512), 0);
  auto ext = CreateEngineForDisk(93, 0, 16384, 'E', kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(ext.get()), nullptr);
  DiskRegistry::Instance().Unregister(93);

  ScratchDir dir;
  std::vector<uint8_t> noise(1 << 20);
  // Repeatable filler instead of a file system: byte 0 is 0, byte 1 is 2654435761 >> 13 = 324027,
  // cut to 187. Quick mode must give no engine for it, deep mode must.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  WriteFileBytes(dir.File("raw.img"), noise);
  EXPECT_EQ(CreateEngineForImage(dir.File("raw.img"), 1003, kScanModeQuick), nullptr);
  EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(
                CreateEngineForImage(dir.File("raw.img"), 1003, kScanModeDeep).get()),
            nullptr);
  // One byte less than 32 sectors of 512 bytes: even deep mode must refuse it.
  WriteFileBytes(dir.File("short.img"), std::vector<uint8_t>(16383, 0));
  EXPECT_EQ(CreateEngineForImage(dir.File("short.img"), 1004, kScanModeDeep), nullptr);
}

TEST(DeepScan, ListsTheDeletedFilesOfFatAndNtfsImagesAndReportsProgress) {
  for (const char* image : {"fat32.img", "ntfs.img"}) {
    SCOPED_TRACE(image);
    REQUIRE_FIXTURE(image);
    ScopedDataHome home;
    auto engine = CreateEngineForImage(FixturePath(image), 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    Progress progress;
    engine->SetProgressCallback(&Progress::Callback, nullptr, &progress, 100);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back(), std::make_pair(100, 100));
    for (const auto& [percent, scale] : progress.calls) {
      if (scale == DEEP_SCAN_SWEEP_SCALE) {
        EXPECT_GE(percent, 10);
        EXPECT_LE(percent, 110);
      }
    }
    std::set<uint64_t> sizes;
    for (const auto& key : Keys(*engine)) sizes.insert(std::get<2>(key));
    for (const auto& t : LoadTruth(image)) {
      // Only deleted files with content are looked up, and by size alone, so a carved file without
      // its old name still counts.
      if (t.isDir || t.state != "deleted" || t.size == 0) continue;
      EXPECT_TRUE(sizes.count(t.size)) << t.path;
    }
  }
}

TEST(DeepScan, AStoppedScanResumedByANewEngineEndsWithTheSameRecords) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  std::set<RecordKey> uninterrupted;
  {
    // The uninterrupted run has a data home of its own, gone before the stopped scan starts, so
    // the resume cannot draw on it.
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    uninterrupted = Keys(*engine);
  }
  ScopedDataHome home;
  {
    // The stopped engine is destroyed at the end of this block; the second one shares just the
    // image path and the data home with it.
    auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
    Progress stop;
    stop.stopAfterSweepCalls = 200;
    first->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
    ASSERT_EQ(first->Scan(nullptr), CancelCode);
  }
  auto second = CreateEngineForImage(image, 1001, kScanModeDeep);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(second.get());
  ASSERT_NE(deep, nullptr);
  // Asked before Scan, to show that the new engine found the stopped scan's state.
  EXPECT_TRUE(deep->resumeAvailable());
  ASSERT_EQ(second->Scan(nullptr), 0);
  EXPECT_EQ(Keys(*second), uninterrupted);
}

}  // namespace
