// Boot sectors of damaged or foreign volumes must give a clean answer, and an accepted one
// must describe a volume the engines can address.
#include <cstddef>
#include <cstdint>

#include "engine/structures/ntfs_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NtfsBootSector boot;
  if (!ParseNtfsBootSector(data, size, &boot)) return 0;
  if (boot.sectorsPerCluster == 0 || boot.ClusterBytes() > (2u << 20)) __builtin_trap();
  if (boot.mftLcn >= boot.TotalClusters()) __builtin_trap();
  const RecordGeometry g = GeometryForVolume(boot, boot.bytesPerSector);
  if (g.RecordBytes() == 0 || g.RecordBytes() > kNtfsMaxRecordBytes) __builtin_trap();
  return 0;
}
