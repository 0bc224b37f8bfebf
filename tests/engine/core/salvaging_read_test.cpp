/*
 * Checks how a read that meets bad sectors is salvaged: what lands in the buffer, which sectors
 * are marked readable, how many are counted lost, and how many reads reach the source. Most cases
 * share a fixture that writes random bytes to an image, serves it through a source whose faults
 * the test sets, and opens that source as a disk. Each case sets its faults, reads through the
 * disk handle, then compares the buffer with the image bytes kept in memory. The last case uses a
 * real loop device instead, because it needs a device whose size can drop to zero while a handle
 * is open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/failing_reads.h"
#include "engine/core/salvaging_read.h"
#include "faulty_source.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSectors = 2048;  // 1 MiB

// The source must have started before its path can be opened, and the handle is closed in
// TearDown, before the members are destroyed.
class SalvagingReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    bytes_ = RandomBytes(kSectors * 512u, 7);
    WriteFileBytes(dir_.File("disk.img"), bytes_);
    source_ = std::make_unique<FaultySource>(dir_.File("disk.img"), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
    ASSERT_EQ(OpenImageFile(&disk_, source_->path()), 0);
  }
  // GoogleTest calls this after a skip in SetUp too, so the handle may never have been opened.
  void TearDown() override { CloseDisk(&disk_); }

  // Every sector of [start, start + count) as the image holds it where `readable` says so,
  // zeros elsewhere.
  void ExpectSalvaged(const std::vector<uint8_t>& buffer, uint64_t start,
                      const std::vector<uint8_t>& readable) {
    const std::vector<uint8_t> zeros(512, 0);
    for (size_t i = 0; i < readable.size(); ++i) {
      const uint8_t* want = readable[i] ? &bytes_[(start + i) * 512] : zeros.data();
      // A failed ASSERT leaves only this helper at the first wrong sector; the calling test
      // carries on.
      ASSERT_EQ(std::memcmp(&buffer[i * 512], want, 512), 0) << "sector " << start + i;
    }
  }

  // Declared first and so destroyed last: the source works on a file in this directory.
  ScratchDir dir_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<FaultySource> source_;
  DiskHandle disk_;
};

TEST_F(SalvagingReadTest, AHealthyReadCostsNoMoreThanAPlainOne) {
  std::vector<uint8_t> buffer(kSectors * 512u);
  int32_t got = 0;
  source_->ResetCounts();
  ASSERT_EQ(ReadSectors(&disk_, buffer.data(), 0, kSectors, 512, &got), 0);
  // The plain read's count is the yardstick, taken over the same range and after a reset, so reads
  // made while opening don't count.
  const uint64_t plainReads = source_->Counts().reads;
  source_->ResetCounts();
  std::vector<uint8_t> readable;
  const SalvagedRead read = ReadSectorsSalvaging(&disk_, buffer.data(), 0, kSectors, 512, 2, &readable);
  EXPECT_TRUE(read.Whole());
  EXPECT_EQ(read.unreadable, 0u);
  EXPECT_EQ(source_->Counts().reads, plainReads);
  EXPECT_EQ(readable, std::vector<uint8_t>(kSectors, 1));
  ExpectSalvaged(buffer, 0, readable);
}

TEST_F(SalvagingReadTest, OnlyTheBadSectorsAreLostAndEachPieceIsReadAsOne) {
  struct Case {
    const char* what;
    std::vector<uint64_t> bad;  // sectors of the source
    int32_t piece;
    // Relative to the read's start: source sector 300 is 300 - 100 = 200 here. With larger pieces
    // the good neighbour still survives: 301 bad in pieces of two loses 201, not 200.
    std::vector<uint64_t> lost;  // sectors of the read (from 100)
  } cases[] = {
      {"one sector, sector pieces", {300}, 1, {200}},
      {"one sector, two-sector pieces", {301}, 2, {201}},
      {"two stretches apart", {101, 900, 901}, 1, {1, 800, 801}},
      {"the first and the last", {100, 1099}, 4, {0, 999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one source, so faults left from the case before would show up as extra lost
    // sectors.
    source_->Heal();
    for (uint64_t s : c.bad) source_->FailSectors(s, 1);
    // The non-zero fill shows that the zeros in lost sectors were written by the call.
    std::vector<uint8_t> buffer(1000 * 512u, 0xEE);
    std::vector<uint8_t> readable;
    const SalvagedRead read = ReadSectorsSalvaging(&disk_, buffer.data(), 100, 1000, 512, c.piece, &readable);
    std::vector<uint8_t> expected(1000, 1);
    for (uint64_t s : c.lost) expected[s] = 0;
    EXPECT_EQ(readable, expected);
    EXPECT_EQ(read.unreadable, c.lost.size());
    EXPECT_FALSE(read.Whole());
    EXPECT_FALSE(read.deviceGone);
    ExpectSalvaged(buffer, 100, readable);
  }
}

TEST_F(SalvagingReadTest, AnIntermittentFailureCostsNothing) {
  source_->FailSectors(40, 1, 512, 1);
  std::vector<uint8_t> buffer(256 * 512u);
  std::vector<uint8_t> readable;
  const SalvagedRead read = ReadSectorsSalvaging(&disk_, buffer.data(), 0, 256, 512, 1, &readable);
  EXPECT_TRUE(read.Whole());
  EXPECT_EQ(readable, std::vector<uint8_t>(256, 1));
  ExpectSalvaged(buffer, 0, readable);
}

TEST_F(SalvagingReadTest, AVanishedSourceIsNotAskedSectorBySector) {
  source_->VanishNow();
  source_->ResetCounts();
  std::vector<uint8_t> buffer(kSectors * 512u);
  std::vector<uint8_t> readable;
  const SalvagedRead read = ReadSectorsSalvaging(&disk_, buffer.data(), 0, kSectors, 512, 1, &readable);
  EXPECT_TRUE(read.deviceGone);
  EXPECT_EQ(read.unreadable, kSectors);
  EXPECT_EQ(readable, std::vector<uint8_t>(kSectors, 0));
  // Going sector by sector would take up to 2048 reads, so this limit proves the salvage gave up
  // at once.
  EXPECT_LE(source_->Counts().reads, 2u);

  // The same after the caller's own read failed.
  source_->ResetCounts();
  const SalvagedRead after = SalvageFailedRead(&disk_, buffer.data(), 0, kSectors, 512, 1, 0, &readable);
  EXPECT_TRUE(after.deviceGone);
  EXPECT_EQ(after.unreadable, kSectors);
  EXPECT_LE(source_->Counts().reads, 2u);
}

TEST_F(SalvagingReadTest, InvalidReadsReadNothing) {
  std::vector<uint8_t> buffer(512);
  std::vector<uint8_t> readable;
  const SalvagedRead read = ReadSectorsSalvaging(&disk_, buffer.data(), kSectors, 1, 512, 1, &readable);
  EXPECT_EQ(read.result, winerr::kInvalidParameter);
  // Even a refused read sizes the map to the requested count and marks it unreadable, so it can be
  // indexed.
  EXPECT_EQ(readable, std::vector<uint8_t>(1, 0));
}

// A loop device whose file shrank to nothing (its size set again: 0) has stopped answering, for
// the salvaging read and the sweep's reads alike: neither goes on sector by sector.
TEST(DeviceStoppedAnswering, ADeviceWhoseSizeWentToZero) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a loop device needs root rights";
  ScratchDir dir;
  const std::string file = dir.File("disk.img");
  WriteFileBytes(file, RandomBytes(kSectors * 512u, 3));
  ReadOnlyLoopDevice loop(file);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  DiskHandle disk;
  ASSERT_EQ(OpenPhysicalDisk(&disk, loop.diskIndex()), 0);
  std::vector<uint8_t> buffer(kSectors * 512u);
  ASSERT_TRUE(ReadSectorsSalvaging(&disk, buffer.data(), 0, 8, 512, 1).Whole());
  // The same error code gives false here and true after the shrink, so the answer depends on the
  // device's state and not on the code alone.
  EXPECT_FALSE(DeviceStoppedAnswering(&disk, winerr::kReadFault));

  // Truncating the file alone leaves the loop device at its old size; losetup -c makes the kernel
  // take up the new one.
  ASSERT_EQ(RunCommand("truncate -s 0 '" + file + "' && losetup -c '" + loop.path() + "'"), 0);
  EXPECT_TRUE(DeviceStoppedAnswering(&disk, winerr::kReadFault));
  // From sector 16 to the old end is 2048 - 16 = 2032 sectors, and all of them must be counted as
  // lost.
  const SalvagedRead read = ReadSectorsSalvaging(&disk, buffer.data(), 16, kSectors - 16, 512, 1);
  EXPECT_TRUE(read.deviceGone);
  EXPECT_EQ(read.unreadable, kSectors - 16);
  const SalvagedRead after = SalvageFailedRead(&disk, buffer.data(), 16, kSectors - 16, 512, 1, 0);
  EXPECT_TRUE(after.deviceGone);
  EXPECT_EQ(after.unreadable, kSectors - 16);
  EXPECT_EQ(ReadStretch(&disk, buffer.data(), 16, 64, 512), StretchRead::kSourceGone);
  CloseDisk(&disk);
}

}  // namespace
