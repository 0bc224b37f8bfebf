// An image file chosen as a source is a regular file reached without following a link that
// another user can change: a real loop device over a disk only root may read, links to it and
// to a folder of root's put in another user's folder, and a way two users can change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/sector_reader.h"
#include "engine/devices/image_partitions.h"
#include "engine/factories/engine_factories.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "user_race.h"

namespace {

// A file of 64 KiB that starts with `marker`, with `mode`.
void MakeImage(const std::string& path, const std::string& marker, mode_t mode) {
  std::string bytes(65536, '\0');
  std::memcpy(bytes.data(), marker.data(), marker.size());
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string FirstBytes(DiskHandle& disk, size_t count) {
  std::array<char, 512> sector{};
  int32_t read = 0;
  if (ReadSectors(&disk, sector.data(), 0, 1, 512, &read) != 0 || read != 1) return "unread";
  return std::string(sector.data(), count);
}

}  // namespace

TEST(ImageSource, AnImageIsARegularFileReachedWithoutAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "the way to an image is judged, and loop devices made, as root only";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // A disk only root may read, and a folder of root's closed to others with root's image.
  const std::string disk = dir.File("disk.bin"), rootOnly = dir.File("root-only");
  ASSERT_NO_FATAL_FAILURE(MakeImage(disk, "DISK-SECRET", 0600));
  LoopDevice loop(disk);
  if (loop.device.empty()) GTEST_SKIP() << "no loop device could be made (losetup -f found no free one)";
  ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(MakeImage(rootOnly + "/root.img", "ROOT-IMAGE", 0600));
  // B's folder: B's own image, links from it to the disk, to root's folder and to B's image,
  // and a folder of a second user inside it.
  const std::string b = dir.File("b");
  ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(MakeImage(b + "/own.img", "B-IMAGE", 0644));
  ASSERT_EQ(::symlink(loop.device.c_str(), (b + "/disk.img").c_str()), 0);
  ASSERT_EQ(::symlink(rootOnly.c_str(), (b + "/way").c_str()), 0);
  ASSERT_EQ(::symlink("own.img", (b + "/copy.img").c_str()), 0);
  ASSERT_EQ(::mkdir((b + "/c").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(MakeImage(b + "/c/c.img", "C-IMAGE", 0644));
  for (const char* name : {"", "/own.img", "/disk.img", "/way", "/copy.img", "/c/c.img"}) GiveToRacingUser(b + name);
  ASSERT_EQ(::lchown((b + "/c").c_str(), kUserWithoutAccount, kUserWithoutAccount), 0);

  const struct {
    std::string path;
    int32_t error;
    const char* firstBytes;
  } cases[] = {
      {b + "/disk.img", winerr::kStoppedOnSymlink, nullptr},  // B's link to the disk
      {loop.device, winerr::kBadDevice, nullptr},             // a disk is chosen from the disk list
      {b + "/way/root.img", winerr::kAccessDenied, nullptr},  // read as B, who may not
      {b + "/copy.img", winerr::kStoppedOnSymlink, nullptr},  // a link, even to B's own image
      {b + "/c/c.img", winerr::kInvalidOwner, nullptr},       // two users can change the way
      {b + "/own.img", 0, "B-IMAGE"},
      {rootOnly + "/root.img", 0, "ROOT-IMAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DiskHandle image;
    EXPECT_EQ(OpenImageFile(&image, c.path), c.error);
    if (c.firstBytes != nullptr) {
      EXPECT_EQ(FirstBytes(image, std::strlen(c.firstBytes)), c.firstBytes);
    }
    CloseDisk(&image);
    // The scan opens it as the sector reader does.
    int32_t error = -1;
    const auto engine = CreateEngineForImage(c.path, 0, kScanModeDeep, &error);
    if (c.error != 0) {
      EXPECT_EQ(engine, nullptr);
      EXPECT_EQ(error, c.error);
    }
  }
}

// The partitions of an image file are read from that file as it was chosen: once its name is a
// link (here to a disk), they are refused, never read through it.
TEST(ImageSource, AnImagesPartitionsAreNotReadThroughALinkPutInItsPlace) {
  ScratchDir dir;
  const std::string image = dir.File("disk.img"), moved = dir.File("moved.img");
  ASSERT_EQ(RunCommand("truncate -s 4M " + image), 0);
  if (RunCommand("printf 'start=2048, size=4096, type=83\\n' | sfdisk -q --no-reread --no-tell-kernel " + image +
                 " >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sfdisk (util-linux's fdisk package) is not installed";
  constexpr int32_t kDiskIndex = 0x10000 + 77;
  ASSERT_FALSE(ReadImagePartitions(kDiskIndex, image).empty());
  DiskHandle disk;
  EXPECT_EQ(OpenPhysicalDisk(&disk, kDiskIndex), 0);
  CloseDisk(&disk);
  ASSERT_EQ(::rename(image.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), image.c_str()), 0);
  EXPECT_EQ(OpenPhysicalDisk(&disk, kDiskIndex), winerr::kStoppedOnSymlink);
  DiskRegistry::Instance().Unregister(kDiskIndex);
}
