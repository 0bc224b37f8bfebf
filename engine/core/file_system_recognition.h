#pragma once
// The tests by which a partition's first 16 KiB name its file system (the factories' table
// of file systems tries them in turn).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/sector_reader.h"

enum class RecognizedFileSystem { kNtfs, kFat, kExt, kUnknown };

constexpr size_t kRecognitionBytes = 16384;

// The first 512 bytes of a partition.
bool IsNtfsBootSector(const uint8_t* sector);
// The 1024-byte superblock (found 1024 bytes into an Ext partition).
bool IsExtSuperblock(const uint8_t* superblock);

// The NTFS boot sector's backup in the partition's last sector (of the sector size the backup
// itself names), copied to the start of *bootBytes (the rest zeros): for a volume whose first
// sector cannot be read. False when it cannot be read or is no NTFS boot sector.
bool ReadNtfsBackupBootSector(DiskHandle* disk, uint64_t partitionStart, uint64_t partitionSectors,
                              uint32_t diskSectorBytes, std::vector<uint8_t>* bootBytes);
