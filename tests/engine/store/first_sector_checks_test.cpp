// The first-sector content checks on a real image file: every file is checked against the bytes
// of its own sector whether the image is in the cache or not, sectors close together are read
// in one request, and a bad sector inside such a request costs only its own file's check.
#include "engine/store/first_sector_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/store/scan_result_store.h"
#include "platform/disk_registry.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kImageSectors = 8192;
constexpr int32_t kDiskIndex = 74;

// Each file's first sector, added out of position order. 100, 101 and 105 lie within a few KiB
// of each other (one read), 4000 and 4008 too; 2000 holds two files; 4020 is just too far.
const std::vector<uint64_t> kFirstSectors = {4020, 101, 2000, 4008, 100, 2000, 105, 4000};
constexpr uint64_t kPieces = 4;

// Every sector of the image begins with its own number.
std::string NumberedImage(const ScratchDir& dir) {
  std::vector<uint8_t> bytes(kImageSectors * kSector, 0xA5);
  for (uint64_t s = 0; s < kImageSectors; ++s) std::memcpy(&bytes[s * kSector], &s, sizeof s);
  const std::string path = dir.File("disk.img");
  WriteFileBytes(path, bytes);
  return path;
}


struct Outcome {
  std::vector<uint32_t> contentChecks;  // by file, in kFirstSectors order
  std::vector<std::string> wrongBytes;  // files whose check saw another sector's bytes
  FirstSectorChecks::Reads reads;
};

// One record per file; the check fails the files whose sector number is odd.
Outcome CheckAll(DiskHandle* disk) {
  ScopedDataHome home;
  CScanResultStore store;
  Outcome out;
  EXPECT_EQ(store.OpenNew("Fast_checks_test"), 0);
  std::map<uint32_t, uint64_t> sectorOf;
  FirstSectorChecks checks(disk, kSector, kSector);
  for (uint64_t sector : kFirstSectors) {
    FoundFileRecord* slot = store.NextRecordSlot();
    slot->contentCheck = 1;
    SetRecordName(slot, "f" + std::to_string(sector) + ".jpg");
    sectorOf[slot->recordIndex] = sector;
    checks.Add(slot->recordIndex, sector * kSector, "jpg");
    store.AddRelation(MakeRelationKey(0, 5), slot->recordIndex, slot->recordIndex, nullptr);
  }
  checks.Run(
      [&](const FirstSectorChecks::Pending& p, const uint8_t* bytes) -> uint32_t {
        uint64_t number = 0;
        std::memcpy(&number, bytes, sizeof number);
        if (number != sectorOf[p.recordIndex] || p.diskByte != number * kSector || p.extension != "jpg")
          out.wrongBytes.push_back(std::to_string(p.recordIndex) + " got sector " + std::to_string(number));
        return number % 2 == 0 ? 1 : 0;
      },
      &store);
  for (uint32_t i = 1; i <= kFirstSectors.size(); ++i) {
    FoundFileRecord r;
    EXPECT_EQ(store.ReadRecord(i, &r), 0);
    out.contentChecks.push_back(r.contentCheck);
  }
  out.reads = checks.reads();
  return out;
}

std::vector<uint32_t> ExpectedChecks(uint64_t unreadable = UINT64_MAX) {
  std::vector<uint32_t> want;
  for (uint64_t s : kFirstSectors) want.push_back(s == unreadable || s % 2 == 0 ? 1 : 0);
  return want;
}

TEST(FirstSectorChecks, EveryFileIsCheckedWithItsOwnSectorInFewReadsWarmOrCold) {
  ScratchDir dir;
  const std::string image = NumberedImage(dir);
  for (const bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    if (cold) {
      ASSERT_TRUE(DropFromPageCache(image));
    }
    DiskHandle disk;
    ASSERT_EQ(OpenImageFile(&disk, image), 0);
    const Outcome got = CheckAll(&disk);
    EXPECT_EQ(got.contentChecks, ExpectedChecks());
    EXPECT_TRUE(got.wrongBytes.empty()) << got.wrongBytes.front();
    // Eight files, four reads: one per group of near sectors.
    EXPECT_EQ(got.reads.cached + got.reads.uncached, kPieces);
    EXPECT_EQ(got.reads.alone, 0u);
    CloseDisk(&disk);
  }
}

TEST(FirstSectorChecks, ABadSectorInAMergedReadCostsOnlyItsOwnFilesCheck) {
  ScratchDir dir;
  const std::string image = NumberedImage(dir);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskIndex, image, kSector, false), 0);
  ASSERT_EQ(DiskRegistry::Instance().SetUnreadableSectors(kDiskIndex, {{101, 1}}), 0);
  DiskHandle disk;
  ASSERT_EQ(OpenPhysicalDisk(&disk, kDiskIndex), 0);
  const Outcome got = CheckAll(&disk);
  // 101 cannot be read: its check stays; 100 and 105, read alone, are checked.
  EXPECT_EQ(got.contentChecks, ExpectedChecks(101));
  EXPECT_TRUE(got.wrongBytes.empty()) << got.wrongBytes.front();
  EXPECT_EQ(got.reads.cached + got.reads.uncached, kPieces);
  EXPECT_EQ(got.reads.alone, 2u);
  CloseDisk(&disk);
  DiskRegistry::Instance().Unregister(kDiskIndex);
}

}  // namespace
