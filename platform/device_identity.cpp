#include "platform/device_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/block_devices.h"
#include "platform/mount_table.h"

namespace fs = std::filesystem;

namespace {

using Stretches = std::vector<StorageStretch>;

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

// The entries of a sysfs folder; none when it is missing or cannot be read to the end.
std::vector<fs::path> FolderEntries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) entries.clear();
  return entries;
}

StorageStretch FileStretch(const struct stat& st) {
  StorageStretch file;
  file.isFile = true;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  return file;
}

// Everything a block device's bytes are stored on. False when it cannot be told. A write lands
// on the file system's device as well as in the file (writes = true); data read from a file
// (writes = false) is reached only through that file.
bool ResolveBlockDevice(uint64_t dev, int depth, bool writes, Stretches* out,
                        const SystemTables& tables);

bool ResolveFile(const struct stat& st, int depth, bool writes, Stretches* out,
                 const SystemTables& tables) {
  out->push_back(FileStretch(st));
  return !writes || st.st_dev == 0 || ResolveBlockDevice(st.st_dev, depth + 1, writes, out, tables);
}

// The device a mount's source names: its node when there is one, else the kernel's device of
// that name (a source can name a node that this process does not see).
uint64_t SourceDevice(const std::string& source, const SystemTables& tables) {
  if (source.rfind("/dev/", 0) != 0) return 0;
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) return S_ISBLK(st.st_mode) ? st.st_rdev : 0;
  const std::string name = fs::path(source).filename().string();
  if (name.empty() || name == "." || name == "..") return 0;
  return ParseDeviceNumber(ReadLine(fs::path(tables.sysfs) / "class" / "block" / name / "dev"));
}

// Every device of the btrfs file system that has `member` among its devices; the mount names
// only one of them.
std::vector<uint64_t> BtrfsDevices(uint64_t member, const SystemTables& tables) {
  for (const fs::path& fsDir : FolderEntries(fs::path(tables.sysfs) / "fs" / "btrfs")) {
    std::vector<uint64_t> devices;
    for (const fs::path& device : FolderEntries(fsDir / "devices"))
      if (const uint64_t n = ParseDeviceNumber(ReadLine(device / "dev")); n != 0) devices.push_back(n);
    if (std::find(devices.begin(), devices.end(), member) != devices.end()) return devices;
  }
  return {member};
}

// An anonymous device (major 0): btrfs, and FUSE file systems over a disk, name a disk as the
// mount's source; tmpfs, proc, overlay and the like stand on none.
bool ResolveAnonymous(uint64_t dev, int depth, bool writes, Stretches* out,
                      const SystemTables& tables) {
  std::vector<MountEntry> mounts;
  if (!ReadMountTable(&mounts, tables.mountTable)) return false;
  for (const auto& m : mounts) {
    if (m.deviceNumber != dev) continue;
    const uint64_t source = SourceDevice(m.source, tables);
    if (source == 0) {
      if (m.fsType == "btrfs") return false;  // always on a disk: one not found is not knowing
      continue;
    }
    const std::vector<uint64_t> devices =
        m.fsType == "btrfs" ? BtrfsDevices(source, tables) : std::vector<uint64_t>{source};
    bool resolved = true;
    for (const uint64_t d : devices)
      resolved = ResolveBlockDevice(d, depth + 1, writes, out, tables) && resolved;
    return resolved;
  }
  return true;
}

// What a whole device stands on: a loop device's file, a mapped device's slaves.
bool ResolveBeneath(const fs::path& dir, int depth, bool writes, Stretches* out,
                    const SystemTables& tables) {
  const std::string backing = ReadLine(dir / "loop" / "backing_file");
  if (!backing.empty()) {
    struct stat st {};
    if (::stat(backing.c_str(), &st) != 0) return false;
    return ResolveFile(st, depth, writes, out, tables);
  }
  bool resolved = true;
  for (const fs::path& slave : FolderEntries(dir / "slaves")) {
    const uint64_t slaveDev = ParseDeviceNumber(ReadLine(slave / "dev"));
    resolved = slaveDev != 0 && ResolveBlockDevice(slaveDev, depth + 1, writes, out, tables) && resolved;
  }
  return resolved;
}

bool ResolveBlockDevice(uint64_t dev, int depth, bool writes, Stretches* out,
                        const SystemTables& tables) {
  if (depth > 8) return false;
  if (major(dev) == 0) return ResolveAnonymous(dev, depth, writes, out, tables);
  std::error_code ec;
  const fs::path link = fs::path(tables.sysfs) / "dev" / "block" /
                        (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  const fs::path dir = fs::canonical(link, ec);
  if (ec) return false;
  bool ok = false;
  ReadNumber(dir / "partition", &ok);
  if (ok) {
    bool okStart = false, okSize = false;
    const uint64_t start = ReadNumber(dir / "start", &okStart);
    const uint64_t size = ReadNumber(dir / "size", &okSize);
    const uint64_t disk = ParseDeviceNumber(ReadLine(dir.parent_path() / "dev"));
    if (!okStart || !okSize || disk == 0 || start > UINT64_MAX / 512 || size > UINT64_MAX / 512)
      return false;
    out->push_back({false, disk, 0, start * 512, size * 512});
    // A partition of a loop or mapped disk also stands on what that disk stands on.
    return ResolveBeneath(dir.parent_path(), depth, writes, out, tables);
  }
  out->push_back({false, dev, 0, 0, UINT64_MAX});
  return ResolveBeneath(dir, depth, writes, out, tables);
}

// What a write to targetPath would land on: the file itself when it exists, else the file system
// of its nearest existing folder.
bool ResolveTarget(const std::string& targetPath, Stretches* out) {
  const SystemTables tables;
  struct stat st {};
  if (::stat(targetPath.c_str(), &st) == 0) {
    if (S_ISBLK(st.st_mode)) return ResolveBlockDevice(st.st_rdev, 0, true, out, tables);
    if (S_ISCHR(st.st_mode)) return true;  // /dev/null, /dev/full: no disk behind them
    return ResolveFile(st, 0, true, out, tables);
  }
  return StorageUnderFolder(targetPath, out, tables);
}

bool Overlaps(const StorageStretch& a, const StorageStretch& b) {
  if (a.isFile != b.isFile || a.device != b.device) return false;
  if (a.isFile) return a.inode == b.inode;
  const uint64_t aEnd = a.length > UINT64_MAX - a.start ? UINT64_MAX : a.start + a.length;
  const uint64_t bEnd = b.length > UINT64_MAX - b.start ? UINT64_MAX : b.start + b.length;
  return a.start < bEnd && b.start < aEnd;
}

}  // namespace

bool StorageUnderFileSystem(uint64_t fileSystemDevice, std::vector<StorageStretch>* out,
                            const SystemTables& tables) {
  return fileSystemDevice == 0 || ResolveBlockDevice(fileSystemDevice, 0, true, out, tables);
}

bool StorageUnderFolder(const std::string& folder, std::vector<StorageStretch>* out,
                        const SystemTables& tables) {
  if (folder.empty()) return false;
  // A folder that does not exist yet lies where its nearest existing folder lies.
  fs::path dir = fs::absolute(folder);
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0) {
    if (dir == dir.root_path() || dir.empty()) return false;
    dir = dir.parent_path();
  }
  return StorageUnderFileSystem(st.st_dev, out, tables);
}

bool StorageOfSource(const std::string& sourcePath, uint64_t startByte, uint64_t lengthBytes,
                     std::vector<StorageStretch>* out, const SystemTables& tables) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return false;
  if (!S_ISBLK(st.st_mode)) {
    out->push_back(FileStretch(st));
    return true;
  }
  Stretches whole;
  if (!ResolveBlockDevice(st.st_rdev, 0, false, &whole, tables) || whole.empty()) return false;
  // The range of the device, placed on the disk the device lies on.
  StorageStretch first = whole.front();
  const uint64_t maxLen = first.length - std::min(first.length, startByte);
  first.start += std::min(first.length, startByte);
  first.length = std::min(lengthBytes, maxLen);
  out->push_back(first);
  out->insert(out->end(), whole.begin() + 1, whole.end());
  return true;
}

bool StorageOverlaps(const std::vector<StorageStretch>& a, const std::vector<StorageStretch>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (Overlaps(x, y)) return true;
  return false;
}

bool TargetMayOverlapSource(const std::string& targetPath, const std::string& sourcePath,
                            uint64_t startByte, uint64_t lengthBytes) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return true;
  Stretches source;
  if (S_ISBLK(st.st_mode)) {
    if (!StorageOfSource(sourcePath, startByte, lengthBytes, &source)) return true;
  } else {
    // An image file is overwritten only through itself, or through a loop device over it.
    struct stat tst {};
    if (::stat(targetPath.c_str(), &tst) != 0) return false;
    if (!S_ISBLK(tst.st_mode)) return tst.st_dev == st.st_dev && tst.st_ino == st.st_ino;
    source.push_back(FileStretch(st));
  }
  Stretches target;
  if (!ResolveTarget(targetPath, &target)) return true;
  return StorageOverlaps(target, source);
}

bool PathLiesOnDevice(const std::string& path, const std::string& devicePath) {
  const SystemTables tables;
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  Stretches device;
  if (!ResolveBlockDevice(st.st_rdev, 0, false, &device, tables)) return false;
  Stretches target;
  // A path that does not exist yet lies where its folder lies.
  struct stat pst {};
  if (::stat(path.c_str(), &pst) == 0 && !S_ISBLK(pst.st_mode)) {
    if (!ResolveBlockDevice(pst.st_dev, 0, true, &target, tables)) return false;
  } else if (!ResolveTarget(path, &target)) {
    return false;
  }
  device.resize(1);
  return StorageOverlaps(target, device);
}
