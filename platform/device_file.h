#pragma once
// A source opened for reading only: a physical disk by its number, a partition device or an
// image file. Nothing in the program can write through it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t mediaType = 0;  // 11 removable media, 12 fixed media
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};

// The sector size to use for what a device reports: a power of two from 512 to 65536, else 512
// (a file has none, a device that answers 0 or nonsense is taken as a classic disk).
uint32_t UsableSectorSize(uint64_t reported);

constexpr uint32_t kMediaRemovable = 11;
constexpr uint32_t kMediaFixed = 12;
constexpr int32_t kErrorInvalidFunction = 1;

class DeviceFile {
 public:
  DeviceFile() = default;
  ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  DeviceFile(DeviceFile&& other) noexcept;
  DeviceFile& operator=(DeviceFile&& other) noexcept;

  // Physical disk `index` of the disk registry.
  int32_t OpenPhysicalDrive(int32_t index);
  // An image file, a partition or a disk device node; anything else (a FIFO, a character
  // device, a folder) is refused with kBadDevice.
  int32_t OpenPath(const std::string& path);
  // An image file the person chose: a regular file, its name never a link (kStoppedOnSymlink),
  // anything else kBadDevice (disks are chosen from the disk list, never by an image path). Run
  // as root, the way to its folder is walked by descriptors and the file opened with the
  // identity of whoever can change that way (FolderWay): a way two users can change is refused
  // with its refusal (kInvalidOwner, kNoSuchUser), and a link that another user put on the way
  // leads only where that user could read.
  int32_t OpenImageFile(const std::string& path);
  // The block device `opened` has open, once more, with reads that bypass the system's cache
  // (O_DIRECT): buffers, offsets and lengths must then be multiples of LogicalBlockSize(). It is
  // opened through that descriptor, not its path, so it is the same device. Anything else: 50.
  int32_t OpenBlockDeviceForDirectReads(const DeviceFile& opened);
  // The file `other` has open, through a copy of its descriptor: nothing is opened again, so
  // both read the same device (with the same simulated bad sectors) whatever its path names
  // by now.
  int32_t OpenSameAs(const DeviceFile& other);
  // The device's logical block size (0 for a file).
  uint32_t LogicalBlockSize() const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // The drive geometry of a disk; a plain file has none (kErrorInvalidFunction), as files
  // never answered that question.
  int32_t GetGeometry(DiskGeometry* out) const;
  // The sector size the geometry gives, through UsableSectorSize; 512 when there is none.
  uint32_t SectorSize() const;
  // Length in bytes of the disk, partition device or file.
  int32_t GetLength(uint64_t* bytes) const;
  // Positioned read that retries short reads; *got is the number of bytes that arrived. A read
  // at or past the end gets 0 bytes and succeeds.
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t* got) const;

  // The same read, only when the system holds every byte of it in memory: false (and nothing
  // to rely on in the buffer) when the read would have to wait for the disk, or when the file
  // system cannot tell (then at once, without asking again). A file of a memory file system
  // (tmpfs) is read as it is.
  bool ReadCachedAt(uint64_t offset, void* buffer, size_t length) const;
  // Whether ReadAt gives these bytes as the descriptor holds them (no simulated bad sector
  // among them), so that a copy inside the system may take them from fd().
  bool ReadsAsStored(uint64_t offset, uint64_t length) const;
  // Asks the system to start reading these bytes now: they will be read soon. Nothing for a
  // file that lives in memory.
  void WillRead(uint64_t offset, uint64_t length) const;

  bool IsBlockDevice() const;

 private:
  int fd_ = -1;
  std::string path_;
  uint32_t registeredSectorSize_ = 0;  // an image registered as a disk
  bool inMemory_ = false;              // a file of tmpfs or ramfs
  // The file system refused reads that must not wait (tmpfs before Linux 6.x, FUSE, NFS).
  mutable std::atomic<bool> noNowaitReads_{false};
  // Byte ranges [first, end) of a registered image that fail as bad sectors do.
  std::vector<std::pair<uint64_t, uint64_t>> unreadable_;
};
