// Recovery plans of the deep FAT engine's records. The FAT is not trusted, so a file's
// clusters are taken one after the other from its first cluster until its size is reached.
#include <algorithm>

#include "engine/fat/professional_fat_recovery.h"

namespace {
constexpr uint32_t kMaxClusterBytes = 0x6400000;  // 100 MiB
}  // namespace

// From the record's first cluster on, one cluster after the other until its size, inside the
// volume: running off it ends the file short with kReadFault; nothing else is put in its place.
int32_t CProfessionalFatRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  plan->SetLength(record.size);
  plan->EndWith(winerr::kReadFault);
  if (record.size == 0) return winerr::kSuccess;
  const uint64_t bps = static_cast<uint64_t>(bytesPerSector_);
  // The cluster size comes from a stored record: it must be whole sectors.
  if (record.clusterBytes == 0 || record.clusterBytes % bps != 0) return winerr::kInvalidParameter;
  if (record.clusterBytes > kMaxClusterBytes) return winerr::kWriteFault;
  // Cluster 0 and 1 hold no file data (cluster 0 is the 16-bit FAT root directory).
  if (record.itemId < 2) return winerr::kSuccess;
  const uint64_t spc = record.clusterBytes / bps;
  uint64_t first = 0;
  const uint64_t volumeStart = record.partitionStartSector;
  if (__builtin_add_overflow(volumeStart, uint64_t{record.dataStartSector}, &first) ||
      __builtin_add_overflow(first, (uint64_t{record.itemId} - 2) * spc, &first) ||
      !SectorInVolume(first))
    return winerr::kSuccess;
  const uint64_t end = std::min(partitionStart_ + sectorCount_, disk_.totalSectors);
  if (end <= first) return winerr::kSuccess;
  plan->AddSource(first * bps, std::min<uint64_t>(record.size, (end - first) * bps));
  return winerr::kSuccess;
}
