/*
 * Checks queries about disks, files and volumes against scratch files, fixed sysfs paths, the root
 * file system and an image registered as a disk. The queries that can fail return 0 or an error
 * code and hand their result back through a pointer. Drive letters and registered disks outlive
 * the call that sets them, so the tests that add them take them away again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/disk_queries.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

TEST(DiskQueries, BusComesFromTheSysfsPath) {
  struct Case {
    const char* path;
    DiskBus bus;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
       DiskBus::kUsb},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda",
       DiskBus::kAta},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", DiskBus::kNvme},
      {"/sys/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", DiskBus::kMmc},
      {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", DiskBus::kVirtio},
      {"/sys/devices/virtual/block/loop0", DiskBus::kUnknown},
  };
  // Only the text of the path is judged, so none of these devices has to exist on the machine
  // running the test.
  for (const auto& c : cases) EXPECT_EQ(BusFromSysfsPath(c.path), c.bus) << c.path;
  EXPECT_EQ(GetDiskBus("../etc"), DiskBus::kUnknown);
}

TEST(DiskQueries, ReadFileChunkedStopsAtTheEndOfTheFile) {
  ScratchDir dir;
  const std::string path = dir.File("data.bin");
  std::vector<uint8_t> bytes(150000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  WriteFileBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buffer(200000);
  // Starts at 1 so that the read of zero bytes has to set the count itself.
  uint32_t got = 1;
  EXPECT_EQ(ReadFileChunked(0, fd, buffer.data(), &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ReadFileChunked(65536, fd, buffer.data(), &got), 0);
  EXPECT_EQ(got, 65536u);
  ::lseek(fd, 0, SEEK_SET);
  // Reads go on from the descriptor's position: without the rewind only 150000 - 65536 = 84464
  // bytes would be left. Asking for more than the file holds is an error, yet the count and the
  // buffer still give what was read.
  EXPECT_EQ(ReadFileChunked(200000, fd, buffer.data(), &got), winerr::kReadFault);
  EXPECT_EQ(got, 150000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
  ::close(fd);
}

TEST(DiskQueries, FilesAndVolumes) {
  ScratchDir dir;
  const std::string path = dir.File("img.bin");
  WriteFileBytes(path, std::vector<uint8_t>(4096, 1));
  uint64_t size = 7;
  EXPECT_EQ(GetFileSize64(path, &size), 0);
  EXPECT_EQ(size, 4096u);
  // A value no answer here would give, to show that a failed query leaves the caller's variable
  // alone.
  size = 7;
  EXPECT_EQ(GetFileSize64(dir.File("missing"), &size), winerr::kFileNotFound);
  EXPECT_EQ(size, 7u);

  timeval times[2] = {{1700000000, 500000}, {1700000000, 500000}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  uint64_t ft = 0;
  ASSERT_EQ(GetFileLastWriteTime(path, &ft), 0);
  // Counted in 100 ns steps from 1601: (1700000000 + 11644473600) * 10000000, plus 500000
  // microseconds * 10.
  EXPECT_EQ(ft, 133444736005000000ull);

  uint64_t freeBytes = 42;
  EXPECT_NE(GetVolumeFreeBytes('Q', &freeBytes), 0);
  EXPECT_EQ(freeBytes, 42u);
  // Set in lower case and asked for in upper case: both mean the same drive.
  SetDriveLetterMount('q', dir.path());
  EXPECT_EQ(GetVolumeFreeBytes('Q', &freeBytes), 0);
  uint64_t total = 0, free2 = 0;
  ASSERT_EQ(GetVolumeSpace(dir.path(), &total, &free2), 0);
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  std::string fsName;
  EXPECT_EQ(GetFileSystemName('Q', &fsName), winerr::kNotReady);  // a folder, not a mount
  SetDriveLetterMount('Q', "/");
  EXPECT_EQ(GetFileSystemName('Q', &fsName), 0);
  EXPECT_FALSE(fsName.empty());
  // A file or folder anywhere names the file system that holds it: the same as its mount's.
  std::string rootName, folderName;
  ASSERT_EQ(GetFileSystemNameOfPath("/", &rootName), 0);
  EXPECT_EQ(rootName, fsName);
  ASSERT_EQ(GetFileSystemNameOfPath(dir.path(), &folderName), 0);
  EXPECT_FALSE(folderName.empty());
  EXPECT_NE(GetFileSystemNameOfPath(dir.File("missing"), &folderName), 0);
  ClearDriveLetterMounts();
}

TEST(DiskQueries, RegisteredImagesAreFixedDisksOfTheirSize) {
  ScratchDir dir;
  const std::string path = dir.File("disk.img");
  WriteFileBytes(path, std::vector<uint8_t>(1 << 20, 0));
  auto& registry = DiskRegistry::Instance();
  ASSERT_EQ(registry.RegisterImage(77, path, 512), 0);
  EXPECT_EQ(IsRemovableDisk(77), 0);
  uint64_t length = 0;
  EXPECT_EQ(GetDiskLength(77, &length), 0);
  EXPECT_EQ(length, 1u << 20);
  DeviceFile file;
  ASSERT_EQ(file.OpenPhysicalDrive(77), 0);
  EXPECT_EQ(IsUsbOrSdBus(file), 0);
  registry.Unregister(77);
  // Once unregistered the number has no length any more, while the removable query still answers 0
  // for a disk it does not know.
  EXPECT_NE(GetDiskLength(77, &length), 0);
  EXPECT_EQ(IsRemovableDisk(77), 0);
}

}  // namespace
