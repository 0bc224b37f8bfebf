#include "platform/volume_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Mount points in mountinfo escape blanks and backslashes as three octal digits.
std::string DecodeMountPath(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size() &&
        std::isdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(raw[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(raw[i + 3]))) {
      out.push_back(static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// Mount points of the file systems that live on a partition of the disk with device number
// `diskDev` starting at byte `startByte`.
std::vector<std::string> MountPointsOnRange(dev_t diskDev, uint64_t startByte) {
  std::vector<std::string> mounts;
  const std::string sysDir = "/sys/dev/block/" + std::to_string(major(diskDev)) + ":" +
                             std::to_string(minor(diskDev));
  std::vector<std::string> partitionIds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysDir, ec)) {
    std::ifstream startFile(entry.path() / "start");
    std::ifstream devFile(entry.path() / "dev");
    uint64_t start512 = 0;
    std::string id;
    if (startFile >> start512 && devFile >> id && start512 * 512 == startByte) partitionIds.push_back(id);
  }
  if (startByte == 0) {
    partitionIds.push_back(std::to_string(major(diskDev)) + ":" + std::to_string(minor(diskDev)));
  }
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string mountId, parentId, majMin, root, mountPoint;
    if (!(fields >> mountId >> parentId >> majMin >> root >> mountPoint)) continue;
    for (const auto& id : partitionIds) {
      if (id == majMin) mounts.push_back(DecodeMountPath(mountPoint));
    }
  }
  return mounts;
}

}  // namespace

void FlushVolumeCaches(const DeviceFile& disk, uint64_t startByte, uint64_t lengthBytes) {
  if (!disk.IsOpen()) return;
  struct stat st {};
  if (fstat(disk.fd(), &st) != 0) return;
  if (S_ISBLK(st.st_mode)) {
    for (const auto& mountPoint : MountPointsOnRange(st.st_rdev, startByte)) {
      const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        syncfs(fd);
        close(fd);
      }
    }
  }
  posix_fadvise(disk.fd(), static_cast<off_t>(startByte), static_cast<off_t>(lengthBytes),
                POSIX_FADV_DONTNEED);
}
