/*
 * Answers questions about disks, mounted volumes and files: bus, size, free space, file system
 * name, write time and contents. Volumes can be named by a letter, which stands for a mount point
 * in a process-wide table guarded by one mutex; a letter has to be given its mount before a query
 * by letter can succeed. Disk numbers are resolved through the disk registry. Outputs are left
 * untouched on failure, except in ReadFileChunked, which reports how far it came.
 */
#include "platform/disk_queries.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/block_devices.h"
#include "platform/disk_registry.h"
#include "platform/mount_table.h"
#include "platform/win_error.h"

namespace {

std::mutex& LetterMutex() {
  static std::mutex m;
  return m;
}

// The caller must hold LetterMutex for as long as it uses the reference or an iterator into the
// table.
std::map<uint16_t, std::string>& LetterTable() {
  static std::map<uint16_t, std::string> table;
  return table;
}

// Folds ASCII lower case, so 'c' (99) and 'C' (67) share one entry. Other values pass unchanged.
uint16_t NormalLetter(uint16_t letter) {
  return (letter >= 'a' && letter <= 'z') ? static_cast<uint16_t>(letter - 32) : letter;
}

// realpath allocates the result with malloc, hence the free. An empty string means failure, with
// errno still set for GetFileSystemName to report.
std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// A path component that begins with `prefix` ("usb2", "ata1", "mmc0" ...).
bool PathHasComponent(const std::string& path, const std::string& prefix) {
  // The slash ties the match to the start of a component: "ata" finds "/ata1/" but not "/sata1/".
  return path.find('/' + prefix) != std::string::npos;
}

std::string FatVersion(const std::string& device) {
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (pr == nullptr) return {};
  std::string version;
  if (blkid_do_safeprobe(pr) == 0) {
    const char* value = nullptr;
    // The value belongs to the probe, so it is copied before the probe is freed. A device that
    // cannot be opened or recognised gives an empty version.
    if (blkid_probe_lookup_value(pr, "VERSION", &value, nullptr) == 0 && value) version = value;
  }
  blkid_free_probe(pr);
  return version;
}

}  // namespace

int32_t GetFileSize64(const std::string& path, uint64_t* size) {
  if (size == nullptr) return winerr::kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastWinError();
  if (S_ISDIR(st.st_mode)) return winerr::kAccessDenied;
  *size = static_cast<uint64_t>(st.st_size);
  return winerr::kSuccess;
}

DiskBus BusFromSysfsPath(const std::string& path) {
  // The nearest bus wins: a SATA bridge inside a USB enclosure is still a USB disk.
  if (PathHasComponent(path, "usb")) return DiskBus::kUsb;
  if (PathHasComponent(path, "mmc")) return DiskBus::kMmc;
  if (PathHasComponent(path, "nvme")) return DiskBus::kNvme;
  if (PathHasComponent(path, "ata")) return DiskBus::kAta;
  if (PathHasComponent(path, "virtio")) return DiskBus::kVirtio;
  // Tested last because disks on other buses can have a hostN folder too: a path with
  // "/ata1/host0/" has already been answered as ATA.
  if (path.find("/host") != std::string::npos) return DiskBus::kScsi;
  return DiskBus::kUnknown;
}

DiskBus GetDiskBus(const std::string& sysfsName) {
  // A slash would let the name lead out of /sys/block.
  if (sysfsName.empty() || sysfsName.find('/') != std::string::npos) return DiskBus::kUnknown;
  return BusFromSysfsPath(RealPath("/sys/block/" + sysfsName));
}

bool SysfsSaysRemovable(const std::string& sysfsName) {
  if (sysfsName.empty() || sysfsName.find('/') != std::string::npos) return false;
  std::ifstream in("/sys/block/" + sysfsName + "/removable");
  int value = 0;
  // A missing or unreadable file fails the extraction and counts as not removable.
  return (in >> value) && value == 1;
}

int32_t IsUsbOrSdBus(const DeviceFile& disk) {
  if (!disk.IsOpen() || !disk.IsBlockDevice()) return 0;
  struct stat st {};
  if (::fstat(disk.fd(), &st) != 0) return 0;
  // Looked up by the device number of the open descriptor, so no name is needed. A partition's
  // link resolves to a folder below its disk, so the path still shows the disk's bus.
  const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  const DiskBus bus = BusFromSysfsPath(RealPath(link));
  return (bus == DiskBus::kUsb || bus == DiskBus::kMmc) ? 1 : 0;
}

int32_t IsRemovableDisk(int32_t diskIndex) {
  const auto entry = DiskRegistry::Instance().Lookup(diskIndex);
  if (!entry || entry->registeredImage) return 0;
  DeviceFile disk;
  if (disk.OpenPhysicalDrive(diskIndex) != 0) return 0;
  // The kernel's flag describes the medium, and USB hard disks commonly report 0, so the bus is
  // asked as well. A disk that could not be opened has already been answered with 0.
  if (SysfsSaysRemovable(entry->sysfsName)) return 1;
  return IsUsbOrSdBus(disk);
}

void SetDriveLetterMount(uint16_t driveLetter, const std::string& mountPoint) {
  std::lock_guard lock(LetterMutex());
  if (mountPoint.empty()) {
    LetterTable().erase(NormalLetter(driveLetter));
  } else {
    LetterTable()[NormalLetter(driveLetter)] = mountPoint;
  }
}

// Returns a copy, which stays valid after the lock is released even if another thread changes the
// letter.
std::string GetDriveLetterMount(uint16_t driveLetter) {
  std::lock_guard lock(LetterMutex());
  const auto it = LetterTable().find(NormalLetter(driveLetter));
  return it == LetterTable().end() ? std::string() : it->second;
}

void ClearDriveLetterMounts() {
  std::lock_guard lock(LetterMutex());
  LetterTable().clear();
}

int32_t GetVolumeSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return LastWinError();
  // f_blocks and f_bavail are counted in f_frsize units; f_bsize stands in when that is 0. With
  // 4096-byte units, 1000 available blocks are 4096000 bytes.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (totalBytes) *totalBytes = unit * static_cast<uint64_t>(vfs.f_blocks);
  // f_bavail leaves out the blocks reserved for privileged users, so this can be less than all the
  // free space.
  if (freeBytes) *freeBytes = unit * static_cast<uint64_t>(vfs.f_bavail);
  return winerr::kSuccess;
}

int32_t GetVolumeFreeBytes(uint16_t driveLetter, uint64_t* bytes) {
  if (bytes == nullptr) return winerr::kInvalidParameter;
  const std::string mount = GetDriveLetterMount(driveLetter);
  if (mount.empty()) return winerr::kPathNotFound;
  uint64_t freeBytes = 0;
  const int32_t rc = GetVolumeSpace(mount, nullptr, &freeBytes);
  if (rc != 0) return rc;
  *bytes = freeBytes;
  return winerr::kSuccess;
}

int32_t GetDiskLength(int32_t diskIndex, uint64_t* bytes) {
  if (bytes == nullptr) return winerr::kInvalidParameter;
  DeviceFile disk;
  int32_t rc = disk.OpenPhysicalDrive(diskIndex);
  if (rc != 0) return rc;
  uint64_t length = 0;
  rc = disk.GetLength(&length);
  if (rc != 0) return rc;
  *bytes = length;
  return winerr::kSuccess;
}

namespace {

// Only FAT types have their device probed, since the mount type does not tell the FAT version. A
// type without a known name is given in capitals, cut to 31 characters: "foofs" becomes "FOOFS".
std::string FileSystemNameOf(const std::string& type, const std::string& source) {
  if (type == "fuseblk") return "NTFS";  // ntfs-3g's mounts
  const std::string known = KnownFileSystemName(type, IsFatType(type) ? FatVersion(source) : "");
  if (!known.empty()) return known;
  std::string upper = type;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.substr(0, 31);
}

}  // namespace

int32_t GetFileSystemName(uint16_t driveLetter, std::string* name) {
  if (name == nullptr) return winerr::kInvalidParameter;
  const std::string mount = GetDriveLetterMount(driveLetter);
  if (mount.empty()) return winerr::kPathNotFound;
  // The mount table is compared by exact text, so links and trailing slashes are resolved first.
  // The letter must stand for the mount point itself; a folder further down matches no entry and
  // gives kNotReady.
  const std::string resolved = RealPath(mount);
  if (resolved.empty()) return LastWinError();
  std::vector<MountEntry> mounts;
  if (!ReadMountTable(&mounts)) return winerr::kNotReady;
  // The last mount over a point is the visible one.
  const MountEntry* entry = nullptr;
  for (const auto& m : mounts)
    if (m.mountPoint == resolved) entry = &m;
  if (entry == nullptr) return winerr::kNotReady;
  *name = FileSystemNameOf(entry->fsType, entry->source);
  return winerr::kSuccess;
}

int32_t GetFileSystemNameOfPath(const std::string& path, std::string* name) {
  if (name == nullptr) return winerr::kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastWinError();
  std::vector<MountEntry> mounts;
  if (!ReadMountTable(&mounts)) return winerr::kNotReady;
  // Matched by device number, so the path may lie anywhere inside the file system, unlike the
  // lookup by letter.
  const MountEntry* mount = FindMountOf(mounts, st.st_dev);
  if (mount == nullptr) return winerr::kNotReady;
  *name = FileSystemNameOf(mount->fsType, mount->source);
  return winerr::kSuccess;
}

// Reads from the descriptor's current offset and moves it on. Anything less than `count` bytes is
// kReadFault, an early end of file included, and bytesRead then tells how many arrived. A count of
// 0 succeeds without touching the descriptor.
int32_t ReadFileChunked(uint32_t count, int fd, void* buffer, uint32_t* bytesRead) {
  uint32_t done = 0;
  if (count == 0) {
    if (bytesRead) *bytesRead = 0;
    return winerr::kSuccess;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t piece = kReadFileChunkBytes;
  while (done < count) {
    // The piece shrinks only when less than a full one remains, and the remainder never grows
    // again. If a full piece were 1000 bytes, 2500 would be read as 1000, 1000 and 500.
    piece = std::min(piece, count - done);
    const ssize_t n = ::read(fd, out + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (bytesRead) *bytesRead = done;
      return winerr::kReadFault;
    }
    done += static_cast<uint32_t>(n);
  }
  if (bytesRead) *bytesRead = count;
  return winerr::kSuccess;
}

int32_t GetFileLastWriteTime(const std::string& path, uint64_t* fileTime) {
  if (fileTime == nullptr) return winerr::kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastWinError();
  constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 to 1970 in 100 ns
  const int64_t seconds = st.st_mtim.tv_sec;
  // Times before 1601 cannot be held in the unsigned result and become 0. The sum below is signed,
  // so times from 1601 to 1970 subtract from the delta: one second before 1970 gives
  // 116444735990000000.
  if (seconds < -11644473600LL) {
    *fileTime = 0;
    return winerr::kSuccess;
  }
  *fileTime = static_cast<uint64_t>(seconds * 10000000LL + st.st_mtim.tv_nsec / 100 +
                                    static_cast<int64_t>(kEpochDelta));
  return winerr::kSuccess;
}
