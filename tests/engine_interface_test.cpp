/*
 * These tests pin down small contracts of the engine interface: the separator count, the cancel
 * code, and the ext engine, which opens a volume yet lists nothing. The ext test registers its
 * image as a numbered disk first, because OpenDisk takes a disk index, and unregisters it at the
 * end.
 */
#include <gtest/gtest.h>

#include "engine/ext/fast_ext_recovery.h"
#include "engine/core/file_recovery_parse.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"

namespace {

TEST(EngineInterface, CountPathSeparatorsIgnoresTheLastCharacter) {
  struct Case {
    const char* path;
    uint32_t count;
  } cases[] = {{"D:\\x\\y\\", 2}, {"D:\\x\\y", 2}, {"D", 0}, {"", 0}, {"/home/u/out/", 3},
               {"/home\\u/x", 3}};
  for (const auto& c : cases) {
    // Starting at 99 makes a call that returns 0 without writing the count fail, even where 0 is
    // expected.
    uint32_t n = 99;
    EXPECT_EQ(CountPathSeparators(c.path, &n), 0);
    EXPECT_EQ(n, c.count) << c.path;
  }
}

TEST(EngineInterface, CancelCodeHasItsFixedValue) {
  EXPECT_EQ(CancelCode, -9527);
  // The same bits read as unsigned: 2^32 - 9527 = 4294957769 = 0xFFFFDAC9.
  EXPECT_EQ(static_cast<uint32_t>(CancelCode), 0xFFFFDAC9u);
}

TEST(ExtStubEngine, OpensARealExtPartitionAndFindsNothing) {
  REQUIRE_FIXTURE("ext4.img");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(91, FixturePath("ext4.img"), 512), 0);
  CFastExtRecovery engine;
  IFileRecoveryParse& e = engine;
  ASSERT_EQ(e.OpenDisk(91, 0, 16384, 'E'), 0);
  EXPECT_EQ(e.Scan(nullptr), 0);
  EXPECT_EQ(e.GetItemCount(), 0u);
  RecordList list;
  EXPECT_EQ(e.GetFolderItems(nullptr, 0, &list), 0);
  EXPECT_EQ(e.GetItemsByType(".jpg", &list), 0);
  EXPECT_TRUE(list.empty());
  uint64_t pos = 0, len = 7;
  EXPECT_EQ(e.GetNextFreeExtent(&pos, &len), 0);
  // No bitmap of free clusters: a deep scan must not skip anything on its word.
  EXPECT_NE(e.BuildAllocationBitmap(), 0);
  DiskRegistry::Instance().Unregister(91);
}

TEST(ExtStubEngine, OpenOfAMissingDiskReportsTheError) {
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  CFastExtRecovery engine;
  EXPECT_NE(engine.OpenDisk(4711, 0, 1, 'E'), 0);
}

}  // namespace
