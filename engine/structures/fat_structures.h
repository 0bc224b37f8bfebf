#pragma once
// FAT on-disk structures and the pure tests that judge them: boot-sector recognition, entry
// times, short names and the plausibility of directory entries and directory regions. Nothing
// here keeps state or reads a disk; every function works on bytes a caller has read.
#include <cstddef>
#include <cstdint>

#include "engine/structures/byte_order.h"

constexpr size_t kFatBootSectorBytes = 512;
constexpr size_t kFatDirEntryBytes = 32;
constexpr size_t kFatShortNameBytes = 11;
constexpr size_t kFatLfnCharsPerEntry = 13;
constexpr uint32_t kFatMaxLfnSequence = 18;

// Boot sector field offsets.
namespace fatboot {
constexpr size_t kOemName = 3;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kNumberOfFats = 16;
constexpr size_t kRootEntryCount = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kFatSize16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kFatSize32 = 36;
constexpr size_t kRootCluster32 = 44;
constexpr size_t kFat32TypeText = 82;
constexpr size_t kBitLockerPattern = 480;
constexpr size_t kSignature = 510;
}  // namespace fatboot

// Short-name (8.3) directory entry field offsets.
namespace fatdir {
constexpr size_t kName = 0;
constexpr size_t kExtension = 8;
constexpr size_t kAttributes = 11;
constexpr size_t kCreateFine = 13;
constexpr size_t kCreateTime = 14;
constexpr size_t kCreateDate = 16;
constexpr size_t kAccessDate = 18;
constexpr size_t kClusterHigh = 20;
constexpr size_t kWriteTime = 22;
constexpr size_t kWriteDate = 24;
constexpr size_t kClusterLow = 26;
constexpr size_t kSize = 28;
// Long-name entry.
constexpr size_t kLfnSequence = 0;
constexpr size_t kLfnChars1 = 1;    // 5 UTF-16 characters
constexpr size_t kLfnChecksum = 13;
constexpr size_t kLfnChars2 = 14;   // 6 characters
constexpr size_t kLfnChars3 = 28;   // 2 characters

constexpr uint8_t kEndMarker = 0x00;
constexpr uint8_t kDeletedMarker = 0xE5;
constexpr uint8_t kLfnLastFlag = 0x40;
}  // namespace fatdir

namespace fatattr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kLongName = 0x0F;
}  // namespace fatattr

inline uint8_t FatEntryAttributes(const uint8_t* entry) { return entry[fatdir::kAttributes]; }
inline uint32_t FatEntrySize(const uint8_t* entry) { return ReadLe32(entry + fatdir::kSize); }
inline bool FatEntryIsLongName(const uint8_t* entry) {
  return entry[fatdir::kAttributes] == fatattr::kLongName;
}
inline bool FatEntryIsDeleted(const uint8_t* entry) {
  return entry[0] == fatdir::kDeletedMarker;
}
inline bool FatEntryIsDirectory(const uint8_t* entry) {
  return (entry[fatdir::kAttributes] & fatattr::kDirectory) != 0;
}
// High word x 65536 + low word: the first cluster as FAT32 stores it.
inline uint32_t FatEntryCluster32(const uint8_t* entry) {
  return (static_cast<uint32_t>(ReadLe16(entry + fatdir::kClusterHigh)) << 16) |
         ReadLe16(entry + fatdir::kClusterLow);
}

// Boot-sector tests; each reads the first 512 bytes of `bootSector`.
bool IsBitLockerBootSector(const uint8_t* bootSector);
bool IsFat1216BootSector(const uint8_t* bootSector);
bool IsFat32BootSector(const uint8_t* bootSector);
// A FAT volume (FAT12, FAT16 or FAT32) that is not BitLocker-encrypted.
bool IsFatBootSector(const uint8_t* bootSector);
// The 8 bytes at offset 82 read "FAT32   ".
bool HasFat32TypeText(const uint8_t* bootSector);

enum class FatKind : uint32_t { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// Where the parts of a FAT volume lie, in sectors relative to the volume start, computed from
// a boot sector whose every field was checked against the others.
struct FatLayout {
  FatKind kind = FatKind::kFat16;
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t numberOfFats = 0;
  uint32_t fatSectors = 0;        // one FAT
  uint32_t rootEntryCount = 0;    // FAT12/16
  uint32_t rootDirSectors = 0;    // FAT12/16: root entries x 32 rounded up to whole sectors
  uint32_t rootDirStartSector = 0;  // FAT12/16
  uint32_t rootCluster = 0;       // FAT32; 0 on FAT12/16
  uint32_t dataStartSector = 0;
  uint64_t totalSectors = 0;
  uint32_t clusterCount = 0;      // data clusters: valid cluster numbers are 2 .. clusterCount + 1
};

// FAT entries. A FAT12 entry takes a byte and a half: cluster c's lies in the two bytes from
// c + c / 2, its low 12 bits for an even c, its high 12 for an odd one. A FAT16 entry is two
// bytes, a FAT32 entry four of which the low 28 bits count (the top 4 are reserved).
// The byte of the FAT where `cluster`'s entry starts.
inline uint64_t FatEntryOffset(FatKind kind, uint32_t cluster) {
  switch (kind) {
    case FatKind::kFat12: return uint64_t{cluster} + cluster / 2;
    case FatKind::kFat16: return uint64_t{cluster} * 2;
    case FatKind::kFat32: break;
  }
  return uint64_t{cluster} * 4;
}
// The bytes read from FatEntryOffset to decode an entry.
inline uint32_t FatEntryReadBytes(FatKind kind) { return kind == FatKind::kFat32 ? 4 : 2; }
// The value of `cluster`'s entry from the FatEntryReadBytes bytes at `at`.
inline uint32_t DecodeFatEntry(FatKind kind, uint32_t cluster, const uint8_t* at) {
  switch (kind) {
    case FatKind::kFat12: {
      const uint16_t pair = ReadLe16(at);
      return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case FatKind::kFat16: return ReadLe16(at);
    case FatKind::kFat32: break;
  }
  return ReadLe32(at) & 0x0FFFFFFFu;
}
// The least entry value that ends a chain.
inline uint32_t FatEndOfChain(FatKind kind) {
  switch (kind) {
    case FatKind::kFat12: return 0xFF8;
    case FatKind::kFat16: return 0xFFF8;
    case FatKind::kFat32: break;
  }
  return 0x0FFFFFF8;
}

// Fills `layout` from a boot sector of `length` bytes (at least 512). False when a field is out
// of range or the parts do not fit in the volume: bytes per sector a power of two from 512 to
// 4096 ... 65536, sectors per cluster a power of two up to 128, reserved sectors and FATs
// present, the FATs big enough for the clusters, a FAT32 root cluster inside the data area.
// The kind: FAT32 by the type text, otherwise FAT12 below 4085 clusters and FAT16 above.
bool ParseFatLayout(const uint8_t* bootSector, size_t length, FatLayout* layout);

// Entry times as FILETIME values (the stored wall-clock time taken as UTC). Non-zero on
// success; on failure *fileTime is left alone.
int32_t FatCreateTimeToFileTime(const uint8_t* entry, uint64_t* fileTime);
int32_t FatAccessDateToFileTime(const uint8_t* entry, uint64_t* fileTime);
int32_t FatWriteTimeToFileTime(const uint8_t* entry, uint64_t* fileTime);

// Replaces trailing blanks of a fixed field with NULs.
void TrimTrailingSpaces(size_t fieldLength, char* field);
// 'A'-'Z' to 'a'-'z' in place, other bytes untouched.
void AsciiToLower(char* text);
// 1 when one of the 11 bytes is a control character, a lower-case letter or one of \/:*?"<>|.
uint32_t IsInvalidShortName(const uint8_t* shortName);
uint8_t LfnChecksum(const uint8_t* shortName);

// 1 when `entry` and the 32 bytes after it are the "." and ".." pair opening a sub-directory.
uint32_t IsDotDirPair(const uint8_t* entry);
// 1 when the entry may belong to a directory. `nextReadable`: the 32 bytes after it are inside
// the caller's region (needed for the "."/".." test).
uint32_t IsPlausibleDirEntry(const uint8_t* entry, bool nextReadable);
// 1 when the region (normally one sector) reads as a fragment of a directory.
uint32_t IsPlausibleDirCluster(const uint8_t* buffer, size_t length);

// The attribute bytes that IsPlausibleDirEntry can accept, one bit per value below 0x40 (the
// two top bits are never set in an entry it accepts).
constexpr uint64_t FatPlausibleAttributeMask() {
  uint64_t mask = 0;
  for (uint8_t a = 0; a < 0x40; ++a) {
    const bool special = a == fatattr::kVolumeLabel || a == fatattr::kLongName;
    if ((a & fatattr::kVolumeLabel) != 0 && !special) continue;
    if ((a & fatattr::kDirectory) != 0 && (a & fatattr::kReadOnly) != 0) continue;
    if (!special && (a & (fatattr::kDirectory | fatattr::kArchive)) == 0) continue;
    mask |= uint64_t{1} << a;
  }
  return mask;
}
inline constexpr uint64_t kFatPlausibleAttributes = FatPlausibleAttributeMask();

// A cheap first look at a 32-byte entry: false only where IsPlausibleDirEntry is 0, whatever
// nextReadable. Random bytes mostly fail on the attribute byte alone; an entry starting with
// '.' may open a "."/".." pair and is always let through.
inline bool MayBePlausibleDirEntry(const uint8_t* entry) {
  const uint8_t attr = entry[fatdir::kAttributes];
  // Bitwise, not short-circuit: random bytes would make every branch a guess.
  const bool known = ((kFatPlausibleAttributes >> (attr & 0x3F)) & 1) != 0;
  return (entry[0] == '.') | ((attr < 0x40) & known);
}
