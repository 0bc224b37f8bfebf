#include <gtest/gtest.h>

#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/sector_reader.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

// A file of `sectors` 512-byte sectors plus `tail` bytes, each sector filled with its number.
std::string MakePatternImage(const ScratchDir& dir, uint32_t sectors, uint32_t tail = 0) {
  std::vector<uint8_t> bytes(sectors * 512u + tail);
  for (uint32_t s = 0; s < sectors; ++s) std::memset(&bytes[s * 512u], static_cast<int>(s & 0xFF), 512);
  const std::string path = dir.File("pattern.img");
  WriteFileBytes(path, bytes);
  return path;
}

TEST(SectorReader, ImageLengthIsCountedIn512ByteSectorsAndPartialTailIsUnreadable) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, MakePatternImage(dir, 2048, 100)), 0);
  EXPECT_EQ(disk.totalSectors, 2048u);

  std::vector<uint8_t> buf(1 << 20, 0xEE);
  int32_t got = -1;
  EXPECT_EQ(ReadSectors(&disk, buf.data(), 2047, 1, 512, &got), 0);  // the last sector
  EXPECT_EQ(got, 1);
  EXPECT_EQ(buf[0], 2047 & 0xFF);
  EXPECT_EQ(ReadSectors(&disk, buf.data(), 0, 2048, 512, &got), 0);  // 1 MiB in 64 KiB pieces
  EXPECT_EQ(got, 2048);
  EXPECT_EQ(buf[1000 * 512], 1000 & 0xFF);
  CloseDisk(&disk);
  CloseDisk(&disk);  // closing twice does nothing
  EXPECT_FALSE(disk.device.IsOpen());
}

TEST(SectorReader, OutOfBoundsAndMalformedReadsReturn87AndReadNothing) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, MakePatternImage(dir, 64)), 0);
  struct Case {
    uint64_t start;
    int32_t count;
    int32_t size;
  } cases[] = {
      {64, 1, 512},                 // one past the end
      {63, 2, 512},                 // straddles the end
      {0, -1, 512},                 // negative count
      {0, 1, 0},                    // no sector size
      {0, 1, -512},                 // negative size
      {UINT64_MAX, 2, 512},         // start + count wraps
      {UINT64_MAX - 1, 1, 512},     // huge start
      {0, INT32_MAX, 512},          // byte count beyond 32 bits
      {1, 4200000, 512},            // 2 GiB+ in bytes
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(4096, 0xAB);
    int32_t got = 12345;
    EXPECT_EQ(ReadSectors(&disk, buf.data(), c.start, c.count, c.size, &got), winerr::kInvalidParameter)
        << c.start << " " << c.count << " " << c.size;
    EXPECT_EQ(got, 12345);
    EXPECT_EQ(buf[0], 0xAB);
  }
  int32_t got = -1;
  EXPECT_EQ(ReadSectors(&disk, nullptr, 10, 0, 512, &got), 0);  // zero sectors
  EXPECT_EQ(got, 0);
}

TEST(SectorReader, SourcesAreOpenedReadOnly) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, MakePatternImage(dir, 8)), 0);
  EXPECT_EQ(fcntl(disk.device.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(OpenImageFile(&disk, dir.File("missing.img")), winerr::kFileNotFound);
}

// Real file systems read through both roads: as an image file and as a registered disk with
// the sector size the file system was made with.
TEST(SectorReader, ReadsBootSectorsOfRealImagesAsImagesAndRegisteredDisks) {
  struct Case {
    const char* image;
    int32_t sectorSize;
  } cases[] = {{"fat32.img", 512}, {"fat32_4k.img", 4096}, {"ntfs.img", 512}, {"ntfs_4k.img", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    REQUIRE_FIXTURE(c.image);
    const std::string path = FixturePath(c.image);
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(90, path, c.sectorSize), 0);
    DiskHandle disk;
    ASSERT_EQ(OpenPhysicalDisk(&disk, 90), 0);
    DiskHandle image;
    ASSERT_EQ(OpenImageFile(&image, path), 0);
    EXPECT_EQ(disk.totalSectors * c.sectorSize, image.totalSectors * 512);

    std::vector<uint8_t> viaDisk(c.sectorSize), viaImage(c.sectorSize);
    int32_t got = 0;
    ASSERT_EQ(ReadSectors(&disk, viaDisk.data(), 0, 1, c.sectorSize, &got), 0);
    ASSERT_EQ(ReadSectors(&image, viaImage.data(), 0, c.sectorSize / 512, 512, &got), 0);
    EXPECT_EQ(viaDisk, viaImage);
    EXPECT_EQ(viaDisk[510], 0x55);
    EXPECT_EQ(viaDisk[511], 0xAA);
    EXPECT_EQ(viaDisk[11] | (viaDisk[12] << 8), c.sectorSize);  // bytes per sector of the boot sector
    EXPECT_EQ(ReadSectors(&disk, viaDisk.data(), disk.totalSectors, 1, c.sectorSize, &got),
              winerr::kInvalidParameter);
    DiskRegistry::Instance().Unregister(90);
  }
}

// A second handle on an open disk or image reads what the first one opened, as its own copy:
// the same sectors (bad ones stay bad), after the first is closed and after another file took
// the path; a handle is never shared with itself or from one that is not open.
TEST(SectorReader, ASharedHandleReadsTheSourceTheFirstOneOpened) {
  ScratchDir dir;
  const std::string path = MakePatternImage(dir, 64);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(93, path, 512), 0);
  ASSERT_EQ(DiskRegistry::Instance().SetUnreadableSectors(93, {{5, 1}}), 0);
  struct Case {
    const char* name;
    int32_t (*open)(DiskHandle*);
    int32_t (*share)(DiskHandle*, const DeviceFile&);
  } cases[] = {
      {"disk", [](DiskHandle* d) { return OpenPhysicalDisk(d, 93); }, SharePhysicalDisk},
      {"image", [](DiskHandle* d) { return OpenImageFile(d, DiskRegistry::Instance().Lookup(93)->devicePath); },
       ShareImageFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskHandle first, second;
    ASSERT_EQ(c.open(&first), 0);
    ASSERT_EQ(c.share(&second, first.device), 0);
    EXPECT_EQ(second.totalSectors, first.totalSectors);
    EXPECT_EQ(second.device.SectorSize(), first.device.SectorSize());
    EXPECT_NE(second.device.fd(), first.device.fd());
    CloseDisk(&first);
    WriteFileBytes(dir.File("other.img"), std::vector<uint8_t>(64 * 512, 0xEE));
    ASSERT_EQ(std::rename(dir.File("other.img").c_str(), path.c_str()), 0);
    std::vector<uint8_t> buf(512);
    int32_t got = 0;
    ASSERT_EQ(ReadSectors(&second, buf.data(), 9, 1, 512, &got), 0);
    EXPECT_EQ(buf[0], 9);
    const bool registered = std::strcmp(c.name, "disk") == 0;
    EXPECT_EQ(ReadSectors(&second, buf.data(), 5, 1, 512, &got) != 0, registered);
    MakePatternImage(dir, 64);  // the pattern under the path again, for the next case

    EXPECT_EQ(c.share(&second, second.device), winerr::kInvalidParameter);
    EXPECT_TRUE(second.device.IsOpen());
    EXPECT_EQ(second.device.OpenSameAs(second.device), winerr::kInvalidParameter);
    EXPECT_TRUE(second.device.IsOpen());
    DiskHandle third;
    EXPECT_NE(c.share(&third, first.device), 0);
    EXPECT_FALSE(third.device.IsOpen());
  }
  DiskRegistry::Instance().Unregister(93);
}

TEST(SectorReader, UnknownDiskNumberFails) {
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  DiskHandle disk;
  EXPECT_EQ(OpenPhysicalDisk(&disk, 4242), winerr::kFileNotFound);
  EXPECT_EQ(DiskRegistry::Instance().RegisterImage(1, "/x", 1000), winerr::kInvalidParameter);
}

}  // namespace

// A file just written is held by the system, on a disk's file system as on tmpfs (which cannot
// tell "held" from "must wait" and is memory anyway): its bytes come without waiting, every time.
TEST(SectorReader, ReadsWhatTheSystemHoldsWithoutWaiting) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, MakePatternImage(dir, 16)), 0);
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> got(3 * 512, 0xEE);
    ASSERT_TRUE(disk.device.ReadCachedAt(3 * 512, got.data(), got.size())) << "round " << round;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 3 + i / 512) << "byte " << i;
  }
  std::vector<uint8_t> past(512);
  EXPECT_FALSE(disk.device.ReadCachedAt(16 * 512, past.data(), past.size()));
  EXPECT_FALSE(disk.device.ReadCachedAt(15 * 512, past.data(), 2 * past.size()));
}
