#pragma once
// Whether a file path lies on a disk, a partition or an image file: decided by device and inode
// identity (sysfs partitions, device-mapper slaves, btrfs's devices and loop backing files are
// followed), never by comparing names or letters.
#include <cstdint>
#include <string>
#include <vector>

// Where the system tells about block devices and mounts; tests point both at a fixture tree.
struct SystemTables {
  std::string sysfs = "/sys";
  std::string mountTable = "/proc/self/mountinfo";
};

// A stretch of storage: a byte range of a whole disk (by the disk's dev_t), or an image file as
// a whole (by its st_dev and inode).
struct StorageStretch {
  bool isFile = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t start = 0;
  uint64_t length = UINT64_MAX;
};

// Everything a write into folder (existing or not) may land on: the disk stretches under its
// file system, and for a loop device the image file and what holds that. False when it cannot
// be told; true with nothing for a file system of no disk (tmpfs, proc, network).
bool StorageUnderFolder(const std::string& folder, std::vector<StorageStretch>* out,
                        const SystemTables& tables = {});
// The same for a mounted file system's device number (st_dev; btrfs's are anonymous).
bool StorageUnderFileSystem(uint64_t fileSystemDevice, std::vector<StorageStretch>* out,
                            const SystemTables& tables = {});

// What reading [startByte, startByte + lengthBytes) of a source reads: of a disk or partition
// node that range of its disk (and whatever a mapped device lies on), of an image file the
// file. False when it cannot be told.
bool StorageOfSource(const std::string& sourcePath, uint64_t startByte, uint64_t lengthBytes,
                     std::vector<StorageStretch>* out, const SystemTables& tables = {});

// Whether any stretch of a shares bytes (or the file) with any of b.
bool StorageOverlaps(const std::vector<StorageStretch>& a, const std::vector<StorageStretch>& b);

// Whether writing a file at targetPath (existing or not) could put bytes into the byte range
// [startByte, startByte + lengthBytes) of source, a disk or partition device node or an image
// file. When the answer cannot be known the result is true: callers refuse rather than risk it.
bool TargetMayOverlapSource(const std::string& targetPath, const std::string& sourcePath,
                            uint64_t startByte, uint64_t lengthBytes);

// Whether the file system holding path (existing or not) is the one on the device node
// devicePath, or sits on it through device-mapper or a loop device.
bool PathLiesOnDevice(const std::string& path, const std::string& devicePath);
