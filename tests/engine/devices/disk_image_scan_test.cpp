/*
 * Copies one partition of a registered fixture disk into an image file, scans the partition and
 * the copy in quick mode, and compares the results. Each scan is reduced to a set of tuples, so
 * record order does not matter and identical records count once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "engine/devices/disk_image_copier.h"
#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "test_support.h"

namespace {

using Listing = std::set<std::tuple<uint32_t, uint32_t, std::string, uint64_t, std::string>>;

// What a quick scan lists: kind, folder flag, name, size and folder path of every record.
Listing QuickListing(IFileRecoveryParse& engine) {
  EXPECT_EQ(engine.Scan(nullptr), 0);
  RecordList all;
  engine.GetItemsByType(".jpg.png.wav.zip.pdf.txt.bin.other", &all);
  Listing listing;
  for (const auto& r : all) {
    std::string path;
    engine.GetItemPath(&r, &path);
    const uint64_t size = r.size;
    listing.emplace(r.engineKind, r.isFolder, RecordName(r), size, path);
  }
  return listing;
}

// An image made by the copier from a partition of a disk scans like the partition itself.
TEST(DiskImageScan, ACopiedPartitionScansExactlyLikeItsSource) {
  REQUIRE_FIXTURE("fat32_part.img");
  ScopedDataHome home;
  ScratchDir dir;
  const auto info = LoadInfo("fat32_part.img");
  const uint64_t start = std::stoull(info.at("partition_start_sector"));
  const uint64_t count = std::stoull(info.at("total_sectors"));
  // Number 95 serves both the copy job and the disk engine, so it stays registered until both
  // scans are done.
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(95, FixturePath("fat32_part.img"), 512), 0);

  DiskImageJob job;
  ASSERT_EQ(RunDiskImageJob(&job, 95, start, count, dir.File("copy.img"), nullptr), 0);
  // An unreadable sector would be zeros in the image, and the listings could then differ for that
  // reason alone.
  EXPECT_EQ(job.unreadableSectors, 0u);

  auto fromDisk = CreateEngineForDisk(95, start, count, 'F', kScanModeQuick);
  auto fromImage = CreateEngineForImage(dir.File("copy.img"), 1001, kScanModeQuick);
  ASSERT_NE(fromDisk, nullptr);
  ASSERT_NE(fromImage, nullptr);
  const Listing source = QuickListing(*fromDisk);
  // Two empty listings would also compare equal, so the source must list something first.
  EXPECT_FALSE(source.empty());
  EXPECT_EQ(QuickListing(*fromImage), source);
  DiskRegistry::Instance().Unregister(95);
}

}  // namespace
