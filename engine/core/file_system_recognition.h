#pragma once
// Which file system a partition carries, from the first 16 KiB of it.
#include <cstddef>
#include <cstdint>

enum class RecognizedFileSystem { kNtfs, kFat, kExt, kUnknown };

constexpr size_t kRecognitionBytes = 16384;

// The first 512 bytes of a partition.
bool IsNtfsBootSector(const uint8_t* sector);
// The 1024-byte superblock (found 1024 bytes into an Ext partition).
bool IsExtSuperblock(const uint8_t* superblock);
// NTFS, then FAT, then Ext, on a buffer of `length` bytes read at the partition start; anything
// shorter than 16 KiB is unknown.
RecognizedFileSystem RecognizeFileSystem(const uint8_t* head, size_t length);
