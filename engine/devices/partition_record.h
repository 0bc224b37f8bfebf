#pragma once
// One entry of the device list: a volume, an unallocated stretch of a disk or an empty disk.
// Held in memory only, so its texts are UTF-8 in char fields of the byte sizes that the
// record's 16-bit layout gave them (the record stays 632 bytes with the same offsets).
#include <cstddef>
#include <cstdint>

constexpr uint16_t kNoDriveLetter = u'*';
constexpr uint32_t kUnknownNumber = 0xFFFFFFFFu;

struct PartitionRecord {
  // The drive letter; kNoDriveLetter while there is none; after DeviceList::Refresh a record
  // without a letter holds its 1-based position in the whole list instead.
  uint16_t driveLetter = kNoDriveLetter;
  // 7 NTFS, 0x0B FAT32, 6 FAT, else the partition table's type byte; 0 for free space.
  uint8_t partitionType = 0;
  uint32_t diskNumber = kUnknownNumber;
  uint32_t partitionNumber = kUnknownNumber;
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t freeBytes = 0;
  // Bytes while the list is built, sectors of the disk once Refresh has finished.
  uint64_t startOffset = 0;
  uint64_t length = 0;
  char fileSystemName[64] = {};  // "NTFS", "FAT32", "FAT", "exFAT", "ext4" ...
  char rootPath[256] = {};       // the volume's device node; empty for free space and images
  char volumeLabel[256] = {};
};

static_assert(offsetof(PartitionRecord, driveLetter) == 0);
static_assert(offsetof(PartitionRecord, partitionType) == 2);
static_assert(offsetof(PartitionRecord, diskNumber) == 4);
static_assert(offsetof(PartitionRecord, partitionNumber) == 8);
static_assert(offsetof(PartitionRecord, totalBytes) == 16);
static_assert(offsetof(PartitionRecord, usedBytes) == 24);
static_assert(offsetof(PartitionRecord, freeBytes) == 32);
static_assert(offsetof(PartitionRecord, startOffset) == 40);
static_assert(offsetof(PartitionRecord, length) == 48);
static_assert(offsetof(PartitionRecord, fileSystemName) == 56);
static_assert(offsetof(PartitionRecord, rootPath) == 120);
static_assert(offsetof(PartitionRecord, volumeLabel) == 376);
static_assert(sizeof(PartitionRecord) == 632);

// Whether the letter field holds a real letter rather than a running number.
inline bool HasDriveLetter(const PartitionRecord& r) {
  return (r.driveLetter >= u'A' && r.driveLetter <= u'Z') ||
         (r.driveLetter >= u'a' && r.driveLetter <= u'z');
}
