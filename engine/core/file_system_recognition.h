#pragma once
// The tests by which a partition's first 16 KiB name its file system (the factories' table
// of file systems tries them in turn).
#include <cstddef>
#include <cstdint>

enum class RecognizedFileSystem { kNtfs, kFat, kExt, kUnknown };

constexpr size_t kRecognitionBytes = 16384;

// The first 512 bytes of a partition.
bool IsNtfsBootSector(const uint8_t* sector);
// The 1024-byte superblock (found 1024 bytes into an Ext partition).
bool IsExtSuperblock(const uint8_t* superblock);
