#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/deep/sweep_reader.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSectors = 5000;

// Small blocks and rings so that every path (block edges, jumps, restarts, slots reused) is
// crossed many times.
// The first sector's tag of what the reader lends for [sector, sector + count): -1 when it
// lends nothing, -2 when a lent sector is not the one asked for.
int64_t LentTag(SweepReader& reader, DiskHandle& disk, uint64_t sector, uint32_t count) {
  const uint8_t* p = reader.Borrow(&disk, 512, sector, count);
  if (p == nullptr) return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (SectorTag(p + i * 512) != sector + i) return -2;
  return SectorTag(p);
}

// Bytes this process has read so far (every thread's, through any descriptor).
uint64_t BytesReadByProcess() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  uint64_t bytes = 0;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "rchar:", 6) == 0) bytes = std::strtoull(line + 6, nullptr, 10);
  std::fclose(f);
  return bytes;
}

// The pattern image registered as disk `index`, with one bad sector, opened into *disk.
void OpenPatternWithBadSector(const ScratchDir& dir, int32_t index, uint64_t bad, DiskHandle* disk) {
  WriteFileBytes(dir.File("bad.img"), SectorNumberedBytes(kSectors));
  auto& registry = DiskRegistry::Instance();
  ASSERT_EQ(registry.RegisterImage(index, dir.File("bad.img"), 512), 0);
  ASSERT_EQ(registry.SetUnreadableSectors(index, {{bad, 1}}), 0);
  ASSERT_EQ(OpenPhysicalDisk(disk, index), 0);
}

void ExpectExactRequests(DiskHandle* disk, bool direct) {
  struct Req {
    uint64_t start;
    int32_t count;
  };
  std::vector<Req> requests = {{0, 128}, {128, 128}, {200, 10}, {190, 5}, {3000, 128}, {4990, 128},
                               {10, 1}, {20, 700}};
  // A sweep that jumps ahead now and then, as it does over carved files.
  for (uint64_t at = 0, step = 0; at < kSectors; at += 128 + (step * 37) % 300, ++step)
    requests.push_back({at, 128});
  struct Ring {
    uint32_t block, slots;
  };
  for (const Ring ring : {Ring{64, 3}, Ring{100, 3}, Ring{130, 4}, Ring{1000, 8}, Ring{0, 0}}) {
    SCOPED_TRACE(testing::Message() << ring.block << " x " << ring.slots);
    SweepReader reader(disk, 512, ring.block, ring.slots);
    EXPECT_EQ(reader.readsDirect(), direct);
    reader.Begin(0, kSectors);
    std::vector<uint8_t> buf(700 * 512);
    std::vector<uint8_t> readable;
    for (const auto& r : requests) {
      const int32_t got = reader.Read(r.start, r.count, buf.data(), &readable);
      const int32_t expected = static_cast<int32_t>(std::min<uint64_t>(r.count, kSectors - r.start));
      ASSERT_EQ(got, expected) << r.start;
      for (int32_t i = 0; i < got; ++i) {
        ASSERT_EQ(SectorTag(&buf[i * 512]), r.start + i);
        ASSERT_EQ(readable[i], 1);
      }
    }
  }
}

TEST(SweepReader, ServesForwardBackwardAndJumpingRequestsExactly) {
  ScratchDir dir;
  WriteFileBytes(dir.File("d.img"), SectorNumberedBytes(kSectors));
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, dir.File("d.img")), 0);
  ExpectExactRequests(&disk, false);
}

// On a block device (a loop device over the image) the blocks are read past the system's
// cache, with the same answers; blocks that do not lie on whole logical blocks (the odd slot
// sizes, the source's end) are read through the cache.
TEST(SweepReader, OnABlockDeviceReadsPastTheCache) {
  if (geteuid() != 0 || RunCommand("command -v losetup >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "SKIP: needs root and losetup";
  ScratchDir dir;
  WriteFileBytes(dir.File("d.img"), SectorNumberedBytes(kSectors));
  std::string loop;
  if (RunCommand("losetup -f --show '" + dir.File("d.img") + "' 2>/dev/null", &loop) != 0 || loop.empty())
    GTEST_SKIP() << "SKIP: no loop device to be had";
  loop.erase(loop.find_last_not_of("\n") + 1);
  struct Detach {
    std::string device;
    ~Detach() { RunCommand("losetup -d '" + device + "'"); }
  } detach{loop};
  // A disk is a disk of the list, never an image file.
  constexpr int32_t kDiskIndex = 71;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskIndex, loop, 512), 0);
  DiskHandle disk;
  EXPECT_EQ(OpenImageFile(&disk, loop), winerr::kBadDevice);
  ASSERT_EQ(OpenPhysicalDisk(&disk, kDiskIndex), 0);
  ASSERT_EQ(disk.totalSectors, kSectors);
  ExpectExactRequests(&disk, true);
  CloseDisk(&disk);
  DiskRegistry::Instance().Unregister(kDiskIndex);
}

// Free space comes as many extents: the read-ahead goes on into the ones it was told of (in one
// block with the next ones where they start within a read-on's reach), and a range begun that
// was not expected starts afresh.
TEST(SweepReader, ReadsOnIntoExpectedRanges) {
  ScratchDir dir;
  WriteFileBytes(dir.File("d.img"), SectorNumberedBytes(kSectors));
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, dir.File("d.img")), 0);
  struct Range {
    uint64_t start, end;
  };
  const std::vector<Range> ranges = {{100, 150}, {300, 420}, {1000, 1300}, {1300, 1310},
                                     {1330, 1338}, {1400, 1401}, {1529, 1600}, {2000, 2001},
                                     {4900, 5000}};
  for (uint32_t block : {16u, 64u, 1000u}) {
    SCOPED_TRACE(block);
    SweepReader reader(&disk, 512, block, 3);
    std::vector<uint8_t> buf(128 * 512);
    std::vector<uint8_t> readable;
    auto sweep = [&](const Range& r) {
      reader.Begin(r.start, r.end);
      for (uint64_t at = r.start; at < r.end; at += 128) {
        const int32_t count = static_cast<int32_t>(std::min<uint64_t>(128, r.end - at));
        ASSERT_EQ(reader.Read(at, count, buf.data(), &readable), count);
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(SectorTag(&buf[i * 512]), at + i);
      }
    };
    reader.Begin(ranges[0].start, ranges[0].end);
    for (size_t i = 1; i < ranges.size(); ++i) reader.Expect(ranges[i].start, ranges[i].end);
    reader.Expect(200, 250);  // behind the last one: not taken
    EXPECT_EQ(reader.expectedRanges(), ranges.size() - 1);
    for (const Range& r : ranges) sweep(r);
    EXPECT_EQ(reader.expectedRanges(), 0u);
    sweep({3000, 3100});
    sweep({10, 20});
  }
}

// A sweep that carving reads on ahead of, within the ring, reads every sector once: the sweep
// stepping through a file that a read-on went through to its end (a file that may hold
// others), then one that it steps over, with requests across every block's end.
TEST(SweepReader, ReadsEachSectorOnce) {
  ScratchDir dir;
  WriteFileBytes(dir.File("d.img"), SectorNumberedBytes(kSectors));
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, dir.File("d.img")), 0);
  const uint64_t before = BytesReadByProcess();
  {
    SweepReader reader(&disk, 512, 256, 8);
    reader.Begin(0, kSectors);
    const uint8_t* data = nullptr;
    const uint8_t* flags = nullptr;
    auto view = [&](uint64_t at) {
      const int32_t got = reader.View(at, 128, nullptr, nullptr, &data, &flags);
      ASSERT_EQ(got, static_cast<int32_t>(std::min<uint64_t>(128, kSectors - at)));
      ASSERT_EQ(SectorTag(data), at);
      ASSERT_EQ(SectorTag(data + (got - 1) * 512), at + got - 1);
    };
    uint64_t at = 0;
    for (; at < 300; at += 100) ASSERT_NO_FATAL_FAILURE(view(at));
    for (uint64_t on = at + 1; on < at + 1500; on += 128) ASSERT_EQ(LentTag(reader, disk, on, 128), on);
    for (; at < 2000; at += 100) ASSERT_NO_FATAL_FAILURE(view(at));
    for (uint64_t on = at + 1; on < at + 1500; on += 128) ASSERT_EQ(LentTag(reader, disk, on, 128), on);
    for (at += 1500; at < kSectors; at += 128) ASSERT_NO_FATAL_FAILURE(view(at));
  }
  const uint64_t read = BytesReadByProcess() - before;
  EXPECT_GE(read, kSectors * 512u);
  EXPECT_LT(read, kSectors * 512u + 512u);  // /proc/self/io's own text
}

TEST(SweepReader, BadSectorsAreZerosAndTheirNeighboursStillArrive) {
  ScratchDir dir;
  WriteFileBytes(dir.File("bad.img"), SectorNumberedBytes(kSectors));
  auto& registry = DiskRegistry::Instance();
  ASSERT_EQ(registry.RegisterImage(77, dir.File("bad.img"), 512), 0);
  ASSERT_EQ(registry.SetUnreadableSectors(77, {{100, 3}, {1023, 2}, {1536, 1}}), 0);
  DiskHandle disk;
  ASSERT_EQ(OpenPhysicalDisk(&disk, 77), 0);
  // On the blocks' edges, and across them (where a block's tail is the next block's start).
  for (const uint64_t first : {0u, 64u}) {
    SCOPED_TRACE(first);
    SweepReader reader(&disk, 512, 256, 3);
    reader.Begin(0, kSectors);
    std::vector<uint8_t> buf(128 * 512);
    std::vector<uint8_t> readable;
    for (uint64_t at = first; at < first + 2048; at += 128) {
      ASSERT_EQ(reader.Read(at, 128, buf.data(), &readable), 128);
      for (uint32_t i = 0; i < 128; ++i) {
        const uint64_t s = at + i;
        const bool bad = (s >= 100 && s < 103) || (s >= 1023 && s < 1025) || s == 1536;
        ASSERT_EQ(readable[i], bad ? 0 : 1) << s;
        ASSERT_EQ(SectorTag(&buf[i * 512]), bad ? 0u : s) << s;
      }
    }
    EXPECT_EQ(reader.unreadableSectors(), 6u);
  }
  registry.Unregister(77);
}

// Read-ons borrow what one clean slot holds, however far they read on through a small ring,
// and the sweep's view stays put meanwhile; what no slot holds any more comes from the read-on
// cache; nothing of another disk or sector size, or past the source.
TEST(SweepReader, LendsWhatOneCleanSlotHolds) {
  ScratchDir dir;
  WriteFileBytes(dir.File("d.img"), SectorNumberedBytes(kSectors));
  DiskHandle disk, other;
  ASSERT_EQ(OpenImageFile(&disk, dir.File("d.img")), 0);
  ASSERT_EQ(OpenImageFile(&other, dir.File("d.img")), 0);
  SweepReader reader(&disk, 512, 200, 3);
  reader.Begin(1000, kSectors);
  const uint8_t* data = nullptr;
  const uint8_t* flags = nullptr;
  ASSERT_EQ(reader.View(1000, 128, nullptr, nullptr, &data, &flags), 128);
  EXPECT_EQ(flags, nullptr);
  auto lentTag = [&](uint64_t sector, uint32_t count) { return LentTag(reader, disk, sector, count); };
  // A slot is its 200 sectors and the 128 of the next block's start.
  EXPECT_EQ(lentTag(1000, 328), 1000);
  EXPECT_EQ(lentTag(1000, 329), -1);  // more than one slot holds
  EXPECT_EQ(lentTag(1400, 128), 1400);
  EXPECT_EQ(reader.Borrow(&other, 512, 1400, 1), nullptr);
  EXPECT_EQ(reader.Borrow(&disk, 4096, 1400, 1), nullptr);
  // A read-on far past the ring.
  for (uint64_t at = 1528; at + 128 <= kSectors; at += 128) ASSERT_EQ(lentTag(at, 128), at);
  EXPECT_EQ(lentTag(1100, 1), 1100);  // the sweep's slot is kept
  EXPECT_EQ(lentTag(1600, 1), 1600);  // let go on the way: read again into the cache
  EXPECT_EQ(SectorTag(data), 1000u);
  EXPECT_EQ(SectorTag(data + 127 * 512), 1127u);

  ASSERT_EQ(reader.View(4950, 128, nullptr, nullptr, &data, &flags), 50);
  EXPECT_EQ(SectorTag(data + 49 * 512), 4999u);
  EXPECT_EQ(lentTag(4960, 40), 4960);
  EXPECT_EQ(lentTag(4990, 11), -1);  // the source ends at 5000
  CloseDisk(&other);
}

// Read-ons outside the swept ranges (into allocated space) come from a cache of the last
// read-ons' blocks: exact also where a request spans two blocks, and never over a bad sector.
TEST(SweepReader, ReadOnsOutsideTheSweptRangesAreCached) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_NO_FATAL_FAILURE(OpenPatternWithBadSector(dir, 79, 3000, &disk));
  SweepReader reader(&disk, 512, 256, 3);
  reader.Begin(0, 500);
  const uint8_t* data = nullptr;
  const uint8_t* flags = nullptr;
  ASSERT_EQ(reader.View(0, 128, nullptr, nullptr, &data, &flags), 128);
  auto lentTag = [&](uint64_t sector, uint32_t count) { return LentTag(reader, disk, sector, count); };
  // Forward, back over the same sectors, across block edges, and the last sectors.
  for (uint64_t at : {700u, 828u, 700u, 765u, 1000u, 640u, 4872u, 4990u})
    EXPECT_EQ(lentTag(at, std::min<uint32_t>(128, kSectors - at)), static_cast<int64_t>(at)) << at;
  EXPECT_EQ(lentTag(4990, 11), -1);   // past the source
  EXPECT_EQ(lentTag(2900, 129), -1);  // more than a read-on
  EXPECT_EQ(lentTag(2950, 100), -1);  // over the bad sector: the caller's own read meets it
  EXPECT_EQ(lentTag(3001, 100), -1);  // its block holds the bad sector too
  EXPECT_EQ(lentTag(3072, 128), 3072);
  EXPECT_EQ(SectorTag(data), 0u);
  DiskRegistry::Instance().Unregister(79);
}

TEST(SweepReader, ASlotWithABadSectorLendsNothing) {
  ScratchDir dir;
  DiskHandle disk;
  ASSERT_NO_FATAL_FAILURE(OpenPatternWithBadSector(dir, 78, 300, &disk));
  SweepReader reader(&disk, 512, 256, 3);
  reader.Begin(0, kSectors);
  const uint8_t* data = nullptr;
  const uint8_t* flags = nullptr;
  ASSERT_EQ(reader.View(256, 128, nullptr, nullptr, &data, &flags), 128);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags[44], 0);
  EXPECT_EQ(flags[45], 1);
  // Both slots that hold sector 300 (from 0 and from 256) failed; the one from 512 did not.
  EXPECT_EQ(reader.Borrow(&disk, 512, 256, 1), nullptr);
  EXPECT_EQ(reader.Borrow(&disk, 512, 380, 8), nullptr);
  const uint8_t* next = reader.Borrow(&disk, 512, 512, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(SectorTag(next), 512u);
  ASSERT_EQ(reader.View(512, 128, nullptr, nullptr, &data, &flags), 128);
  EXPECT_EQ(flags, nullptr);
  EXPECT_NE(reader.Borrow(&disk, 512, 512, 128), nullptr);
  EXPECT_EQ(reader.unreadableSectors(), 1u);
  DiskRegistry::Instance().Unregister(78);
}

}  // namespace
