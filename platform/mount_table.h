#pragma once
// Mounted file systems from /proc/self/mountinfo, and the size and free space of a mounted one.
#include <cstdint>
#include <string>
#include <vector>

struct MountEntry {
  uint64_t deviceNumber = 0;  // st_dev of the mounted file system
  std::string root;           // the part of the file system mounted there ("/" for the whole)
  std::string mountPoint;
  std::string fsType;
  std::string source;         // "/dev/sda1", or what the file system calls its source
};

// False when the table cannot be read.
bool ReadMountTable(std::vector<MountEntry>* out,
                    const std::string& path = "/proc/self/mountinfo");

// The mount of the device (by device number, or by a source naming that device node); a mount
// of the whole file system wins over a bind mount of a part of it. Null when not mounted.
const MountEntry* FindMountOf(const std::vector<MountEntry>& mounts, uint64_t deviceNumber);

// Size and free bytes of the file system mounted at mountPoint.
bool QueryVolumeSpace(const std::string& mountPoint, uint64_t* totalBytes, uint64_t* freeBytes);
