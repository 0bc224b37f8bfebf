/*
 * Turns a record's first cluster into a source sector: the data area's start plus whole clusters
 * counted from 2.
 */
#include "engine/fat/fat_record_sectors.h"

bool FatRecordFirstDataSector(const FoundFileRecord& r, uint64_t volumeSectors,
                              uint32_t sourceSectorBytes, uint64_t* sector) {
  if (sector == nullptr || sourceSectorBytes == 0) return false;
  const uint64_t base = r.partitionStartSector + r.dataStartSector * volumeSectors;
  if (r.itemId == 0) {
    if (base < 32) return false;
    *sector = base - 32;
    return true;
  }
  // Item 5 with 4096-byte clusters on 512-byte sectors lies 3 * 8 = 24 sectors past the base.
  if (r.itemId < 2 || r.clusterBytes == 0 || r.clusterBytes == kClusterBytesNone) return false;
  *sector = base + static_cast<uint64_t>(r.itemId - 2) * (r.clusterBytes / sourceSectorBytes);
  return true;
}
