// Recovery plans and the free-space map of the quick FAT engine.
#include <algorithm>

#include "engine/core/free_extent_units.h"
#include "engine/fat/fast_fat_recovery.h"
#include "platform/win_error.h"

namespace {

constexpr uint32_t kMaxClusterBytes = 0x6400000;  // 100 MiB
}  // namespace

// ---------------------------------------------------------------- free space

int32_t CFastFatRecovery::BuildAllocationBitmap() {
  allocationBitmap_.clear();
  if (!opened_) return winerr::kInvalidHandle;
  // One bit per data cluster, cluster c at bit c - 2. Bits behind the last cluster are set, so
  // that they never read as free space.
  const uint32_t clusters = layout_.clusterCount;
  allocationBitmap_.assign((static_cast<size_t>(clusters) + 7) / 8, 0);
  for (uint32_t bit = clusters; bit < allocationBitmap_.size() * 8; ++bit)
    allocationBitmap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  auto mark = [this](uint32_t cluster) {
    const uint32_t bit = cluster - 2;
    allocationBitmap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  };
  for (uint32_t c = 2; c <= maxCluster_; ++c) {
    uint32_t v = 0;
    if (ReadFatEntry(c, &v) != 0) {
      // Unreadable: left free, so the sweep looks at it; a window of the FAT that could not be
      // read at all is passed over whole.
      c = LastClusterOfLostWindow(c);
      continue;
    }
    if (v == 0) continue;
    mark(c);
    // The next cluster of the chain is in use too, whatever its own entry says; a value outside
    // the data area (an end or bad mark, or damage) marks nothing more.
    if (IsDataCluster(v)) mark(v);
  }
  return winerr::kSuccess;
}

int32_t CFastFatRecovery::GetNextFreeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) {
  if (sectorPosition == nullptr || extentSectors == nullptr) return winerr::kInvalidParameter;
  FreeExtentInSourceSectors(layout_.bytesPerSector / sourceSectorBytes_, sectorPosition,
                            extentSectors, [this](uint64_t* position, uint64_t* length) {
                              NextFreeVolumeExtent(position, length);
                            });
  return kFreeExtentAnswered;
}

void CFastFatRecovery::NextFreeVolumeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) const {
  *extentSectors = 0;
  uint64_t s = *sectorPosition;
  if (s > sectorCount_) {
    *sectorPosition = sectorCount_;
    return;
  }
  if (s != 0 && s < dataStartSector_) return;  // inside the reserved and FAT area
  if (sectorsPerCluster_ == 0) return;
  uint64_t rel = s == 0 ? 0 : s - dataStartSector_;
  const uint64_t bits = static_cast<uint64_t>(allocationBitmap_.size()) * 8;
  auto isSet = [this](uint64_t bit) { return (allocationBitmap_[bit / 8] >> (bit % 8)) & 1; };
  uint64_t k = rel / sectorsPerCluster_;
  if (k < bits) {
    uint64_t bit = k;
    // Skip allocated clusters: the rest of k's byte, then whole bytes of 0xFF.
    while (bit < bits && isSet(bit)) {
      if (bit % 8 == 0 && allocationBitmap_[bit / 8] == 0xFF)
        bit += 8;
      else
        ++bit;
    }
    if (bit < bits) {
      rel += (bit - k) * sectorsPerCluster_;
      uint64_t run = bit;
      while (run < bits && !isSet(run)) {
        if (run % 8 == 0 && allocationBitmap_[run / 8] == 0x00)
          run += 8;
        else
          ++run;
      }
      run = std::min(run, bits);
      *extentSectors = (run - bit) * sectorsPerCluster_;
    }
  }
  const uint64_t start = rel + dataStartSector_;
  if (start >= sectorCount_)
    *extentSectors = 0;
  else if (start + *extentSectors > sectorCount_)
    *extentSectors = sectorCount_ - start;
  *sectorPosition = start;
}

// ---------------------------------------------------------------- a record's data

// The record's clusters in file order, adjacent ones joined. The first cluster is the record's
// itemId; a live file follows its FAT chain, a deleted file (whose entries are free) goes on
// while the next cluster is free. A chain that ends, leaves the data area or comes back to a
// cluster it passed before ends the plan: the file stops there with kFileCorrupt and the rest
// of it is never filled from anywhere else.
int32_t CFastFatRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  if (record.clusterBytes > kMaxClusterBytes) return winerr::kWriteFault;
  plan->SetLength(record.size);
  if (record.size == 0) return winerr::kSuccess;
  const uint32_t bps = layout_.bytesPerSector;
  if (record.clusterBytes < bps || record.clusterBytes % bps != 0) return winerr::kFileCorrupt;
  const uint64_t spc = record.clusterBytes / bps;
  uint64_t base = 0;
  if (__builtin_mul_overflow(record.partitionStartSector, uint64_t{sourceSectorBytes_}, &base))
    return winerr::kFileCorrupt;
  const uint64_t clusters = (uint64_t{record.size} + record.clusterBytes - 1) / record.clusterBytes;
  uint32_t cluster = record.itemId;
  for (uint64_t k = 0; k < clusters; ++k) {
    if (!IsDataCluster(cluster)) break;
    const uint64_t sector = static_cast<uint64_t>(cluster - 2) * spc + record.dataStartSector;
    uint64_t at = 0;
    if (__builtin_mul_overflow(sector, uint64_t{bps}, &at) || __builtin_add_overflow(at, base, &at) ||
        !plan->AddSource(at, record.clusterBytes))
      break;
    if (k + 1 < clusters) cluster = NextClusterInChain(cluster);
  }
  return winerr::kSuccess;
}
