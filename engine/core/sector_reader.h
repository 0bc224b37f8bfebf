#pragma once
// The one road by which every engine reads its source: a physical disk (a partition is a range
// of its sectors) or a raw image file, read by 64-bit sector number. Sources are read-only.
#include <cstdint>
#include <string>

#include "platform/device_file.h"

struct DiskHandle {
  DeviceFile device;
  // For a disk in its own bytes per sector; for an image file in units of 512 bytes.
  uint64_t totalSectors = 0;
};

constexpr int32_t kSectorReadPieceBytes = 65536;

int32_t OpenPhysicalDisk(DiskHandle* disk, int32_t diskIndex);
int32_t OpenImageFile(DiskHandle* disk, const std::string& path);
// The same on a disk or image file that is already open (DeviceFile::OpenSameAs).
int32_t SharePhysicalDisk(DiskHandle* disk, const DeviceFile& opened);
int32_t ShareImageFile(DiskHandle* disk, const DeviceFile& opened);

// Reads `count` sectors of `sectorSize` bytes from `start` into the buffer. A read outside the
// source, a negative count or size, or one of 2 GiB or more returns kInvalidParameter and reads nothing. A
// failed or empty read returns 30; *sectorsRead tells the whole sectors that arrived.
int32_t ReadSectors(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                    int32_t sectorSize, int32_t* sectorsRead);

// As ReadSectors, in one request to the system: for the deep scan's read-ahead of large
// blocks, where a request per 64 KiB would cost a system call each.
int32_t ReadSectorsInOneRequest(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                int32_t sectorSize, int32_t* sectorsRead);

// As ReadSectors; a failed read also sets *cause to the system's own code for it (kNotReady:
// the device went away), else 0.
int32_t ReadSectorsTellingCause(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                int32_t sectorSize, int32_t* sectorsRead, int32_t* cause);

// Whether a failed read whose system code was `cause` means the device stopped answering: the
// system says it is no longer there (kNotReady: ENODEV, ENXIO), or its size is now 0.
bool DeviceStoppedAnswering(const DiskHandle* disk, int32_t cause);

void CloseDisk(DiskHandle* disk);
