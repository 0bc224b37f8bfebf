/*
 * Tells from raw bytes whether an NTFS boot sector or an Ext superblock is present, and fetches
 * the NTFS backup boot sector from a partition's end. The Ext test makes the fields confirm one
 * another, as a two-byte magic can turn up by chance.
 */
#include "engine/core/file_system_recognition.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/core/salvaging_read.h"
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
  // These zeros must be refused before the divisions and the "- 1" terms below.
  if (blocks == 0 || inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  // Inode 2 is the Ext root directory, so the first ordinary inode has to come after it.
  if (firstInode <= 2) return false;
  // A data block beyond the block count would make the group count wrap.
  if (firstDataBlock >= blocks) return false;
  // Both counts round up and must agree: 20000 blocks from block 1 at 8192 per group make 3
  // groups, as do 6000 inodes at 2000 per group.
  const uint32_t groupsByBlocks = (blocks - firstDataBlock - 1) / blocksPerGroup + 1;
  const uint32_t groupsByInodes = (inodes - 1) / inodesPerGroup + 1;
  if (groupsByBlocks != groupsByInodes) return false;
  // Block sizes are 1024 << n; only a 1 KiB block size puts the first data block at 1.
  const bool oneKiB = logBlockSize == 0;
  if (firstDataBlock != (oneKiB ? 1u : 0u)) return false;
  return inodes > firstInode;
}

bool ReadNtfsBackupBootSector(DiskHandle* disk, uint64_t partitionStart, uint64_t partitionSectors,
                              uint32_t diskSectorBytes, std::vector<uint8_t>* bootBytes) {
  if (disk == nullptr || diskSectorBytes == 0 || bootBytes == nullptr || bootBytes->size() < 512) return false;
  // At least 4096 bytes are read, enough for the largest sector size tried: 8 sectors of 512 or 1
  // of 4096.
  const uint64_t tailUnits = std::max<uint64_t>(1, 4096 / diskSectorBytes);
  if (partitionSectors < tailUnits) return false;
  std::vector<uint8_t> tail(static_cast<size_t>(tailUnits * diskSectorBytes));
  const SalvagedRead read = ReadSectorsSalvaging(disk, tail.data(), partitionStart + partitionSectors - tailUnits,
                                                 static_cast<int32_t>(tailUnits),
                                                 static_cast<int32_t>(diskSectorBytes), 1);
  if (read.deviceGone) return false;
  for (uint32_t bps = 512; bps <= 4096 && bps <= tail.size(); bps *= 2) {
    const uint8_t* candidate = tail.data() + tail.size() - bps;
    NtfsBootSector boot;
    // The size a candidate names must equal its distance from the end. A 4096-byte-sector volume's
    // backup is therefore accepted only at the last step, even on a disk read by 512 bytes.
    if (!ParseNtfsBootSector(candidate, bps, &boot) || boot.bytesPerSector != bps) continue;
    // Cleared only once a backup is found, so the caller's bytes stay as they were on failure.
    std::fill(bootBytes->begin(), bootBytes->end(), uint8_t{0});
    std::memcpy(bootBytes->data(), candidate, std::min<size_t>(bps, bootBytes->size()));
    return true;
  }
  return false;
}

