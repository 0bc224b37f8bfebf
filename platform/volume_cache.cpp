/*
 * Writes out the file systems mounted from one partition of a disk, then asks the kernel to drop
 * the disk's cached pages over a byte range. The partition is found by its start in sysfs and
 * matched to the mount table by device number. The sync comes first because dirty pages are not
 * dropped. Nothing is reported: a step that fails is passed over.
 */
#include "platform/volume_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/block_devices.h"
#include "platform/mount_table.h"

namespace fs = std::filesystem;

namespace {

// Mount points of the file systems that live on a partition of the disk with device number
// `diskDev` starting at byte `startByte`.
std::vector<std::string> MountPointsOnRange(dev_t diskDev, uint64_t startByte) {
  std::vector<std::string> mounts;
  const std::string sysDir = "/sys/dev/block/" + std::to_string(major(diskDev)) + ":" +
                             std::to_string(minor(diskDev));
  std::vector<uint64_t> partitions;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysDir, ec)) {
    std::ifstream startFile(entry.path() / "start");
    std::ifstream devFile(entry.path() / "dev");
    uint64_t start512 = 0;
    std::string id;
    // sysfs counts in 512-byte units whatever the disk's sector size: start 2048 is byte 1048576.
    // Entries without both attributes are no partitions and fail the reads.
    if (startFile >> start512 && devFile >> id && start512 * 512 == startByte)
      partitions.push_back(ParseDeviceNumber(id));
  }
  // A file system may fill the whole disk without a partition table; it then starts at byte 0
  // under the disk's own number.
  if (startByte == 0) partitions.push_back(diskDev);
  std::vector<MountEntry> table;
  ReadMountTable(&table);
  for (const auto& m : table) {
    for (const uint64_t dev : partitions) {
      if (dev != 0 && dev == m.deviceNumber) mounts.push_back(m.mountPoint);
    }
  }
  return mounts;
}

}  // namespace

void FlushVolumeCaches(const DeviceFile& disk, uint64_t startByte, uint64_t lengthBytes) {
  if (!disk.IsOpen()) return;
  struct stat st {};
  if (fstat(disk.fd(), &st) != 0) return;
  // For an image file there is no partition to look up, so only the cache advice below applies.
  if (S_ISBLK(st.st_mode)) {
    for (const auto& mountPoint : MountPointsOnRange(st.st_rdev, startByte)) {
      const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        // Any descriptor on the file system will do; syncfs writes out all of it, not just this
        // folder.
        syncfs(fd);
        close(fd);
      }
    }
  }
  // A lengthBytes of 0 means up to the end of the file, not an empty range.
  posix_fadvise(disk.fd(), static_cast<off_t>(startByte), static_cast<off_t>(lengthBytes),
                POSIX_FADV_DONTNEED);
}
