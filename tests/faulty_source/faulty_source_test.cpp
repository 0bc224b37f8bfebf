/*
 * Checks that an image served by the FUSE child reads as the image while healthy, and fails, waits
 * or vanishes when told to. The fixture gives each test a fresh random image, its own mount and a
 * disk_ opened on the served path. Tests set faults through source_, then read either through the
 * engine's ReadSectors, which returns the engine's error code, or through a plain pread, which
 * shows the errno. Data that does arrive is compared with the copy kept in bytes_.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/sector_reader.h"
#include "faulty_source.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSectors = 4096;  // 2 MiB

class FaultySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    bytes_ = RandomBytes(kSectors * 512u, 51);
    WriteFileBytes(dir_.File("disk.img"), bytes_);
    source_ = std::make_unique<FaultySource>(dir_.File("disk.img"), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
    ASSERT_EQ(OpenImageFile(&disk_, source_->path()), 0);
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so disk_ may never have been
  // opened. Closing it here comes before the members, and with them the mount, are destroyed.
  void TearDown() override { CloseDisk(&disk_); }

  // Reads `count` sectors from `start`: the reader's code, and whether the bytes are the image's.
  int32_t Read(uint64_t start, int32_t count, bool* same = nullptr) {
    std::vector<uint8_t> buffer(static_cast<size_t>(count) * 512u);
    int32_t got = 0;
    const int32_t rc = ReadSectors(&disk_, buffer.data(), start, count, 512, &got);
    if (same)
      *same = got == count && std::memcmp(buffer.data(), &bytes_[start * 512u], buffer.size()) == 0;
    return rc;
  }

  // The errno of one plain read of sector `sector` through its own descriptor, 0 when it read.
  int ErrnoOfRead(uint64_t sector) {
    const int fd = ::open(source_->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[512];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(sector * 512));
    // errno is taken before close, which may overwrite it.
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    return error;
  }

  // Members are destroyed in reverse order, so source_ unmounts before dir_, the folder that holds
  // its mount point, goes.
  ScratchDir dir_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<FaultySource> source_;
  DiskHandle disk_;
};

TEST_F(FaultySourceTest, AHealthySourceReadsAsTheImageAndCountsEveryRead) {
  EXPECT_EQ(disk_.totalSectors, kSectors);
  source_->ResetCounts();
  bool same = false;
  EXPECT_EQ(Read(0, kSectors, &same), 0);
  EXPECT_TRUE(same);
  const FaultyReadCounts counts = source_->Counts();
  EXPECT_EQ(counts.bytes, kSectors * 512u);  // nothing came from a cache
  EXPECT_GE(counts.reads, 32u);              // 64 KiB a read
  EXPECT_EQ(counts.failed, 0u);
  // Read-only: nothing can be written through it.
  EXPECT_LT(::open(source_->path().c_str(), O_RDWR | O_CLOEXEC), 0);
}

TEST_F(FaultySourceTest, AFailingSectorFailsEveryReadThatTouchesItAndNoOther) {
  source_->FailSectors(1000, 1);
  bool same = false;
  EXPECT_EQ(Read(1000, 1), winerr::kReadFault);
  EXPECT_EQ(Read(960, 128), winerr::kReadFault);  // a 64 KiB read around it
  EXPECT_EQ(ErrnoOfRead(1000), EIO);
  EXPECT_EQ(Read(999, 1, &same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(Read(1001, 1, &same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(Read(0, 960, &same), 0);
  EXPECT_TRUE(same);
  // One failure each for sector 1000, for sectors 960 to 1087 and for the plain pread; a retry
  // inside the reader would raise this count.
  EXPECT_EQ(source_->Counts().failed, 3u);

  source_->Heal();
  EXPECT_EQ(Read(960, 128, &same), 0);
  EXPECT_TRUE(same);
}

TEST_F(FaultySourceTest, AnIntermittentFaultFailsOnlyTheNextReadsThatTouchIt) {
  // The 32-sector read uses up the first of the two failures and the read of sector 16 the second,
  // so the third read succeeds.
  source_->FailSectors(0, 32, 512, 2);
  bool same = false;
  EXPECT_EQ(Read(100, 1, &same), 0);  // elsewhere: not counted against the fault
  EXPECT_TRUE(same);
  EXPECT_EQ(Read(0, 32), winerr::kReadFault);
  EXPECT_EQ(Read(16, 1), winerr::kReadFault);
  EXPECT_EQ(Read(0, 32, &same), 0);
  EXPECT_TRUE(same);
}

TEST_F(FaultySourceTest, AVanishedSourceFailsEveryReadWithItsErrno) {
  struct Case {
    bool noDevice;
    int expected;
  } cases[] = {{false, ENXIO}, {true, ENODEV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    source_->Heal();
    // The two good reads take the counter from 2 to 0, where it stays, so later reads fail until
    // Heal.
    source_->VanishAfterReads(2, c.noDevice);
    bool same = false;
    EXPECT_EQ(Read(10, 1, &same), 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(Read(20, 1, &same), 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(Read(10, 1), winerr::kReadFault);
    // ReadSectors returns kReadFault in both cases; only a plain read tells ENXIO from ENODEV.
    EXPECT_EQ(ErrnoOfRead(30), c.expected);
    EXPECT_EQ(ErrnoOfRead(4095), c.expected);
  }
  source_->Heal();
  EXPECT_EQ(ErrnoOfRead(30), 0);
}

TEST_F(FaultySourceTest, ADelayedReadIsServedNoSoonerThanTheDelay) {
  source_->DelayEachRead(40);
  const auto start = std::chrono::steady_clock::now();
  bool same = false;
  EXPECT_EQ(Read(7, 1, &same), 0);
  EXPECT_TRUE(same);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(FaultySourceTest, ALoopDeviceOverItFailsWhereTheFileFails) {
  // A local of the test, so it is destroyed before source_ unmounts the file beneath it.
  const ReadOnlyLoopDevice loop(source_->path());
  if (loop.path().empty()) GTEST_SKIP() << "no loop device: " << loop.error();
  source_->FailSectors(2048, 8);
  // O_DIRECT keeps the device's page cache out of the way and wants aligned memory, offset and
  // length, hence the aligned 4096-byte buffer. The eight failing sectors are exactly the 4096
  // bytes at offset 1048576.
  const int fd = ::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  ASSERT_GE(fd, 0) << loop.path();
  alignas(4096) static uint8_t buffer[4096];
  EXPECT_LT(::pread(fd, buffer, sizeof buffer, 2048 * 512), 0);
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4096);
  EXPECT_EQ(std::memcmp(buffer, bytes_.data(), sizeof buffer), 0);
  ::close(fd);
}

}  // namespace
