/*
 * Opens disks, block device nodes and image files for reading, and serves reads, lengths and
 * geometry from one descriptor that the object owns. Opening replaces whatever was held before,
 * and the type of the source is checked on the descriptor, not on the path. A physical drive is
 * looked up in the disk registry, opened by path, and then given the sector size and simulated bad
 * ranges of a registered image. Those ranges steer the read methods: ReadAt stops at them, while
 * the cached path steps aside whenever there are some.
 */
#include "platform/device_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/disk_registry.h"
#include "platform/file_identity.h"
#include "platform/positioned_read.h"
#include "platform/win_error.h"

DeviceFile::~DeviceFile() { Close(); }

namespace {

// A failed fstatfs counts as not in memory; ReadCachedAt then merely probes the file like one on a
// disk.
bool OnMemoryFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  // The field's type differs between architectures. RAMFS_MAGIC has bit 31 set, so a signed 32-bit
  // field would hold it as a negative number; the unsigned form compares equal.
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

}  // namespace

// Swapping -1 into the source leaves one owner, so its destructor closes nothing. The atomic flag
// cannot be moved, so its value is copied.
DeviceFile::DeviceFile(DeviceFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      registeredSectorSize_(other.registeredSectorSize_),
      inMemory_(other.inMemory_),
      noNowaitReads_(other.noNowaitReads_.load(std::memory_order_relaxed)),
      unreadable_(std::move(other.unreadable_)) {}

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
  if (this != &other) {
    // Without this the descriptor held so far would leak when fd_ is overwritten.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    registeredSectorSize_ = other.registeredSectorSize_;
    inMemory_ = other.inMemory_;
    noNowaitReads_.store(other.noNowaitReads_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    unreadable_ = std::move(other.unreadable_);
  }
  return *this;
}

int32_t DeviceFile::OpenPath(const std::string& path) {
  Close();
  // Non-blocking, so that a FIFO named as a source cannot hang the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LastWinError();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is taken before close, which may overwrite errno.
    const int32_t rc = LastWinError();
    ::close(fd);
    return rc;
  }
  // Only image files and block devices hold sectors; a character device or a pipe never ends
  // or never starts.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    ::close(fd);
    return winerr::kBadDevice;
  }
  // O_NONBLOCK was wanted for the open alone; the other status flags are kept as they are.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int32_t rc = LastWinError();
    ::close(fd);
    return rc;
  }
  // The members are filled in only now, after the last check. Until here the descriptor was local
  // and closed on each failure, so a failed open leaves the object closed.
  fd_ = fd;
  path_ = path;
  registeredSectorSize_ = 0;
  inMemory_ = S_ISREG(st.st_mode) && OnMemoryFileSystem(fd);
  return winerr::kSuccess;
}

namespace {

// Opens `name` in the folder the way ends at, as the way's identity (its refusal, when it has
// one, is the error), without following a link.
int OpenInWay(const FolderWay& way, const std::string& name, int32_t* error) {
  // Lives until the function returns, so both the folder and the name in it are opened while it is
  // in force.
  const ScopedFileIdentity as(way.identity());
  if ((*error = as.error()) != 0) return -1;
  const int folder = way.Open(false, error);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  // Saved at once, because closing the folder may change errno.
  const int why = errno;
  ::close(folder);
  // O_NOFOLLOW makes openat fail with ELOOP when the name itself is a link, which gets a code of
  // its own.
  if (fd < 0) *error = why == ELOOP ? winerr::kStoppedOnSymlink : ErrnoToWinError(why);
  return fd;
}

}  // namespace

int32_t DeviceFile::OpenImageFile(const std::string& path) {
  Close();
  // An absolute path has a slash to split at: "disk.img" in /home/a gives the folder "/home/a" and
  // the name "disk.img", and "/disk.img" gives "/" and "disk.img". A path that ends in a slash has
  // no name and is refused.
  const std::string full = std::filesystem::absolute(path).lexically_normal().string();
  const size_t slash = full.find_last_of('/');
  if (path.empty() || slash == std::string::npos || slash + 1 == full.size()) return winerr::kInvalidParameter;
  int32_t error = 0;
  const int fd = OpenInWay(FolderWay(slash == 0 ? "/" : full.substr(0, slash)), full.substr(slash + 1), &error);
  if (fd < 0) return error;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int32_t rc = LastWinError();
    ::close(fd);
    return rc;
  }
  // Checked on what was opened: a device or FIFO at the name is no image.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return winerr::kBadDevice;
  }
  fd_ = fd;
  // path() returns the caller's spelling, not the absolute form used for the open.
  path_ = path;
  registeredSectorSize_ = 0;
  inMemory_ = OnMemoryFileSystem(fd);
  return winerr::kSuccess;
}

int32_t DeviceFile::OpenBlockDeviceForDirectReads(const DeviceFile& opened) {
  Close();
  if (!opened.IsBlockDevice()) return winerr::kNotSupported;
  // Opening the /proc entry creates a new open file description, so O_DIRECT applies to this
  // object alone. A duplicated descriptor would share its flags with `opened`.
  const std::string self = "/proc/self/fd/" + std::to_string(opened.fd_);
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) return LastWinError();
  fd_ = fd;
  path_ = opened.path_;
  // Both checks work on fd_, so it is set before them and Close undoes it when they fail. A block
  // size of 0 would leave callers no alignment to keep.
  if (!IsBlockDevice() || LogicalBlockSize() == 0) {
    Close();
    return winerr::kNotSupported;
  }
  return winerr::kSuccess;
}

int32_t DeviceFile::OpenSameAs(const DeviceFile& other) {
  if (&other == this) return winerr::kInvalidParameter;  // Close would close the source
  Close();
  // The copy shares its file offset with `other`, which does no harm because reads here name their
  // own position. If `other` is closed, fcntl fails on -1 and that error is returned.
  const int fd = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastWinError();
  fd_ = fd;
  path_ = other.path_;
  registeredSectorSize_ = other.registeredSectorSize_;
  inMemory_ = other.inMemory_;
  noNowaitReads_.store(other.noNowaitReads_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  unreadable_ = other.unreadable_;
  return winerr::kSuccess;
}

uint32_t DeviceFile::LogicalBlockSize() const {
  int logical = 0;
  if (!IsBlockDevice() || ::ioctl(fd_, BLKSSZGET, &logical) != 0 || logical <= 0) return 0;
  return static_cast<uint32_t>(logical);
}

int32_t DeviceFile::OpenPhysicalDrive(int32_t index) {
  Close();
  const auto entry = DiskRegistry::Instance().Lookup(index);
  if (!entry) return winerr::kFileNotFound;
  // The partitions of an image file the person chose are read from that file as it was chosen.
  const bool chosenImage = entry->registeredImage && !entry->listed;
  const int32_t rc = chosenImage ? OpenImageFile(entry->devicePath) : OpenPath(entry->devicePath);
  if (rc != 0) return rc;
  // Set after the open, since both openers reset it to 0. A real disk keeps 0, which makes
  // GetGeometry ask the device.
  registeredSectorSize_ = entry->registeredImage ? entry->sectorSize : 0;
  if (entry->registeredImage) {
    for (const auto& r : entry->unreadable) {
      // Sectors become a half-open byte range: with 512-byte sectors, first 8 and count 2 give
      // [4096, 5120).
      const uint64_t first = r.first * entry->sectorSize;
      unreadable_.emplace_back(first, first + r.count * entry->sectorSize);
    }
  }
  return winerr::kSuccess;
}

// May be called on a closed object or twice. It also resets what belongs to the source, so no bad
// range or remembered refusal carries over to the next open.
void DeviceFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  registeredSectorSize_ = 0;
  inMemory_ = false;
  noNowaitReads_.store(false, std::memory_order_relaxed);
  unreadable_.clear();
}

bool DeviceFile::IsBlockDevice() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
}

int32_t DeviceFile::GetLength(uint64_t* bytes) const {
  if (fd_ < 0 || bytes == nullptr) return winerr::kInvalidHandle;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return LastWinError();
  // For a block device st_size does not give the capacity, so the driver is asked.
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return LastWinError();
    *bytes = size;
    return winerr::kSuccess;
  }
  *bytes = static_cast<uint64_t>(st.st_size);
  return winerr::kSuccess;
}

uint32_t UsableSectorSize(uint64_t reported) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0 and passes, while 520
  // & 519 is 512, so 520 falls back to 512.
  if (reported < 512 || reported > 65536 || (reported & (reported - 1)) != 0) return 512;
  return static_cast<uint32_t>(reported);
}

uint32_t DeviceFile::SectorSize() const {
  DiskGeometry geometry;
  return GetGeometry(&geometry) == 0 ? UsableSectorSize(geometry.bytesPerSector) : 512;
}

// A registered sector size takes precedence over the device's own answer, which is how an image
// file comes to have a geometry. `out` is written only on success.
int32_t DeviceFile::GetGeometry(DiskGeometry* out) const {
  if (fd_ < 0 || out == nullptr) return winerr::kInvalidHandle;
  uint32_t sectorSize = registeredSectorSize_;
  const bool block = IsBlockDevice();
  if (sectorSize == 0) {
    if (!block) return kErrorInvalidFunction;
    int logical = 0;
    if (::ioctl(fd_, BLKSSZGET, &logical) != 0) return LastWinError();
    sectorSize = logical > 0 ? static_cast<uint32_t>(logical) : 512;
  }
  uint64_t length = 0;
  const int32_t rc = GetLength(&length);
  if (rc != 0) return rc;

  DiskGeometry g;
  g.bytesPerSector = sectorSize;
  g.mediaType = kMediaFixed;
  g.tracksPerCylinder = 255;
  g.sectorsPerTrack = 63;
  if (block && registeredSectorSize_ == 0) {
    struct hd_geometry hd {};
    // Most modern devices answer nothing useful here; keep the synthesised 255 x 63 then.
    if (::ioctl(fd_, HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
      g.tracksPerCylinder = hd.heads;
      g.sectorsPerTrack = hd.sectors;
    }
  }
  // Computed in 64 bits. With 255 x 63 x 512 a cylinder is 8225280 bytes, so a disk of
  // 1000204886016 bytes has 121601 cylinders. The remainder is dropped, so the geometry can cover
  // less than GetLength reports.
  const uint64_t cylinderBytes =
      static_cast<uint64_t>(g.tracksPerCylinder) * g.sectorsPerTrack * g.bytesPerSector;
  g.cylinders = length / cylinderBytes;
  *out = g;
  return winerr::kSuccess;
}

int32_t DeviceFile::ReadAt(uint64_t offset, void* buffer, size_t length, size_t* got) const {
  size_t done = 0;
  if (got) *got = 0;
  if (fd_ < 0) return winerr::kInvalidHandle;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return winerr::kInvalidParameter;
  // A request that reaches a bad sector gets the bytes before it, then fails like the disk.
  bool hitsBadSector = false;
  // Each hit shortens the request, so the lowest bad range wins whatever the order of the list.
  // With [4096, 5120) bad, a read of 2048 bytes at 3584 is cut to 512; one that starts inside the
  // range is cut to 0.
  for (const auto& [first, end] : unreadable_) {
    if (first < end && first < offset + length && end > offset) {
      hitsBadSector = true;
      length = first > offset ? std::min<uint64_t>(length, first - offset) : 0;
    }
  }
  const int32_t rc = PreadFully(fd_, offset, buffer, length, &done);
  if (got) *got = done;
  if (rc != 0) return rc;
  // A short count means the data ended before the bad range was reached, which is an ordinary end
  // and no disk error.
  if (hitsBadSector && done == length) return winerr::kIoDevice;
  return winerr::kSuccess;
}

bool DeviceFile::ReadCachedAt(uint64_t offset, void* buffer, size_t length) const {
  // Simulated bad sectors take the path that reports them.
  if (fd_ < 0 || !unreadable_.empty() || noNowaitReads_.load(std::memory_order_relaxed)) return false;
  if (inMemory_) {
    size_t got = 0;
    return PreadFully(fd_, offset, buffer, length, &got) == 0 && got == length;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const uint64_t pos = offset + done;
    if (pos > static_cast<uint64_t>(INT64_MAX)) return false;
    iovec piece{out + done, length - done};
    // RWF_NOWAIT may return only the part that is in memory. The loop asks for the rest, and fails
    // if that would wait or if the source ends first.
    const ssize_t n = ::preadv2(fd_, &piece, 1, static_cast<off_t>(pos), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Remembered until the next open so that later calls return at once. Relaxed order is enough,
    // as the flag guards no other data.
    if (n < 0 && errno == EOPNOTSUPP) noNowaitReads_.store(true, std::memory_order_relaxed);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool DeviceFile::ReadsAsStored(uint64_t offset, uint64_t length) const {
  if (fd_ < 0) return false;
  // The same overlap test as in ReadAt: a range that merely touches either end of the request does
  // not count.
  for (const auto& [first, end] : unreadable_)
    if (first < end && first < offset + length && end > offset) return false;
  return true;
}

void DeviceFile::WillRead(uint64_t offset, uint64_t length) const {
  // The system has nothing to read ahead for a file in memory: spare the call.
  if (fd_ < 0 || inMemory_ || offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX) - offset)
    return;
  // Only a hint, so its result is ignored; a later read works the same without it.
  posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}
