#include "engine/core/file_system_recognition.h"

#include <cstring>
#include <initializer_list>

#include "engine/structures/byte_order.h"
#include "engine/structures/ntfs_structures.h"

bool IsNtfsBootSector(const uint8_t* s) {
  NtfsBootSector boot;
  return s != nullptr && ParseNtfsBootSector(s, 512, &boot);
}

bool IsExtSuperblock(const uint8_t* sb) {
  if (sb == nullptr) return false;
  if (ReadLe16(sb + 56) != 0xEF53) return false;
  const uint32_t inodes = ReadLe32(sb + 0);
  const uint32_t blocks = ReadLe32(sb + 4);
  const uint32_t firstDataBlock = ReadLe32(sb + 20);
  const uint32_t logBlockSize = ReadLe32(sb + 24);
  const uint32_t blocksPerGroup = ReadLe32(sb + 32);
  const uint32_t inodesPerGroup = ReadLe32(sb + 40);
  const uint32_t firstInode = ReadLe32(sb + 84);
  if (blocks == 0 || inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  if (firstInode <= 2) return false;
  // A data block beyond the block count would make the group count wrap.
  if (firstDataBlock >= blocks) return false;
  const uint32_t groupsByBlocks = (blocks - firstDataBlock - 1) / blocksPerGroup + 1;
  const uint32_t groupsByInodes = (inodes - 1) / inodesPerGroup + 1;
  if (groupsByBlocks != groupsByInodes) return false;
  // Block sizes are 1024 << n; only a 1 KiB block size puts the first data block at 1.
  const bool oneKiB = logBlockSize == 0;
  if (firstDataBlock != (oneKiB ? 1u : 0u)) return false;
  return inodes > firstInode;
}
