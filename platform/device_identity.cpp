#include "platform/device_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/block_devices.h"
#include "platform/mount_table.h"

namespace fs = std::filesystem;

namespace {

// A stretch of storage: bytes of a whole disk, or an image file as a whole.
struct Extent {
  bool isFile = false;
  uint64_t device = 0;  // whole-disk dev_t, or st_dev of the file
  uint64_t inode = 0;
  uint64_t start = 0;
  uint64_t length = UINT64_MAX;
};

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

uint64_t ReadNumber(const fs::path& file, bool* ok) {
  const std::string line = ReadLine(file);
  try {
    size_t used = 0;
    const uint64_t v = std::stoull(line, &used);
    *ok = used > 0;
    return v;
  } catch (...) {
    *ok = false;
    return 0;
  }
}

// Everything a block device's bytes are stored on. False when it cannot be told. A write lands
// on the file system's device as well as in the file (writes = true); data read from a file
// (writes = false) is reached only through that file.
bool ResolveBlockDevice(uint64_t dev, int depth, bool writes, std::vector<Extent>* out);

bool ResolveFile(const struct stat& st, int depth, bool writes, std::vector<Extent>* out) {
  Extent file;
  file.isFile = true;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  out->push_back(file);
  return !writes || st.st_dev == 0 || ResolveBlockDevice(st.st_dev, depth + 1, writes, out);
}

bool ResolveBlockDevice(uint64_t dev, int depth, bool writes, std::vector<Extent>* out) {
  if (depth > 8) return false;
  std::error_code ec;
  const fs::path link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" +
                        std::to_string(minor(dev));
  const fs::path dir = fs::canonical(link, ec);
  if (ec) {
    if (major(dev) != 0) return false;
    // An anonymous device: btrfs names its disk as the mount's source; tmpfs, proc, overlay
    // and the like have none.
    std::vector<MountEntry> mounts;
    if (!ReadMountTable(&mounts)) return false;
    for (const auto& m : mounts) {
      struct stat st {};
      if (m.deviceNumber == dev && !m.source.empty() && m.source[0] == '/' &&
          ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return ResolveBlockDevice(st.st_rdev, depth + 1, writes, out);
    }
    return true;
  }
  bool ok = false;
  ReadNumber(dir / "partition", &ok);
  if (ok) {
    bool okStart = false, okSize = false;
    const uint64_t start = ReadNumber(dir / "start", &okStart);
    const uint64_t size = ReadNumber(dir / "size", &okSize);
    const uint64_t disk = ParseDeviceNumber(ReadLine(dir.parent_path() / "dev"));
    if (!okStart || !okSize || disk == 0) return false;
    out->push_back({false, disk, 0, start * 512, size * 512});
    return true;
  }
  out->push_back({false, dev, 0, 0, UINT64_MAX});
  const std::string backing = ReadLine(dir / "loop" / "backing_file");
  if (!backing.empty()) {
    struct stat st {};
    if (::stat(backing.c_str(), &st) != 0) return false;
    return ResolveFile(st, depth, writes, out);
  }
  bool resolved = true;
  for (const auto& slave : fs::directory_iterator(dir / "slaves", ec)) {
    const uint64_t slaveDev = ParseDeviceNumber(ReadLine(slave.path() / "dev"));
    resolved = slaveDev != 0 && ResolveBlockDevice(slaveDev, depth + 1, writes, out) && resolved;
  }
  return resolved;
}

// What a write to targetPath would land on: the file itself when it exists, else the file system
// of its nearest existing folder.
bool ResolveTarget(const std::string& targetPath, std::vector<Extent>* out) {
  struct stat st {};
  if (::stat(targetPath.c_str(), &st) == 0) {
    if (S_ISBLK(st.st_mode)) return ResolveBlockDevice(st.st_rdev, 0, true, out);
    if (S_ISCHR(st.st_mode)) return true;  // /dev/null, /dev/full: no disk behind them
    return ResolveFile(st, 0, true, out);
  }
  fs::path dir = fs::absolute(targetPath).parent_path();
  while (!dir.empty()) {
    if (::stat(dir.c_str(), &st) == 0) return st.st_dev == 0 || ResolveBlockDevice(st.st_dev, 0, true, out);
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return false;
}

bool Overlaps(const Extent& a, const Extent& b) {
  if (a.isFile != b.isFile || a.device != b.device) return false;
  if (a.isFile) return a.inode == b.inode;
  const uint64_t aEnd = a.length > UINT64_MAX - a.start ? UINT64_MAX : a.start + a.length;
  const uint64_t bEnd = b.length > UINT64_MAX - b.start ? UINT64_MAX : b.start + b.length;
  return a.start < bEnd && b.start < aEnd;
}

bool AnyOverlap(const std::vector<Extent>& a, const std::vector<Extent>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (Overlaps(x, y)) return true;
  return false;
}

}  // namespace

bool TargetMayOverlapSource(const std::string& targetPath, const std::string& sourcePath,
                            uint64_t startByte, uint64_t lengthBytes) {
  std::vector<Extent> source;
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return true;
  if (S_ISBLK(st.st_mode)) {
    std::vector<Extent> whole;
    if (!ResolveBlockDevice(st.st_rdev, 0, false, &whole) || whole.empty()) return true;
    // The copied range of the device, placed on the disk the device lies on.
    Extent first = whole.front();
    const uint64_t maxLen = first.length - std::min(first.length, startByte);
    first.start += startByte;
    first.length = std::min(lengthBytes, maxLen);
    source.push_back(first);
    source.insert(source.end(), whole.begin() + 1, whole.end());
  } else {
    // An image file is overwritten only through itself, or through a loop device over it.
    Extent file;
    file.isFile = true;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    struct stat tst {};
    if (::stat(targetPath.c_str(), &tst) != 0) return false;
    if (!S_ISBLK(tst.st_mode)) return tst.st_dev == st.st_dev && tst.st_ino == st.st_ino;
    source.push_back(file);
  }
  std::vector<Extent> target;
  if (!ResolveTarget(targetPath, &target)) return true;
  return AnyOverlap(target, source);
}

bool PathLiesOnDevice(const std::string& path, const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  std::vector<Extent> device;
  if (!ResolveBlockDevice(st.st_rdev, 0, false, &device)) return false;
  std::vector<Extent> target;
  // A path that does not exist yet lies where its folder lies.
  struct stat pst {};
  if (::stat(path.c_str(), &pst) == 0 && !S_ISBLK(pst.st_mode)) {
    if (!ResolveBlockDevice(pst.st_dev, 0, true, &target)) return false;
  } else if (!ResolveTarget(path, &target)) {
    return false;
  }
  device.resize(1);
  return AnyOverlap(target, device);
}
