/*
 * Turns the runs of a compressed stream into a recovery plan of source ranges, zeros and LZNT1
 * units. AppendStreamExtents goes first and changes chained run offsets into absolute clusters;
 * PlanCompressedStream then moves through the extents and the file position together. Runs of
 * whole units are planned in one step, and a unit that crosses into another extent is gathered
 * piece by piece.
 */
#include "engine/ntfs/ntfs_compressed_stream.h"

#include <algorithm>

#include "engine/core/lznt1_unit.h"
#include "engine/structures/ntfs_structures.h"
#include "platform/win_error.h"

namespace {

uint64_t ExtentEnd(const NtfsStreamExtent& e) {
  // An end beyond 64 bits is held at the maximum, so a damaged count cannot wrap to a small end
  // and get the extent skipped.
  uint64_t end = 0;
  return __builtin_add_overflow(e.vcn, e.clusters, &end) ? UINT64_MAX : end;
}

// The source byte of cluster `vcn` inside the allocated extent; false when it overflows.
bool SourceByte(const NtfsStreamExtent& e, uint64_t vcn, uint64_t clusterBytes,
                uint64_t clusterZeroByte, uint64_t* at) {
  uint64_t cluster = 0;
  return !__builtin_add_overflow(e.lcn, vcn - e.vcn, &cluster) &&
         !__builtin_mul_overflow(cluster, clusterBytes, at) &&
         !__builtin_add_overflow(*at, clusterZeroByte, at);
}

// Whole units from `vcn` to the extent's end, as bytes of the file (at most `left`).
uint64_t WholeUnitBytes(const NtfsStreamExtent& e, uint64_t vcn, uint64_t unitClusters,
                        uint64_t unitBytes, uint64_t left) {
  uint64_t bytes = 0;
  // Rounds down: with 16-cluster units and 40 clusters remaining, two units are taken and the last
  // 8 clusters are left to the caller.
  const uint64_t units = (ExtentEnd(e) - vcn) / unitClusters;
  if (__builtin_mul_overflow(units, unitBytes, &bytes)) return left;
  return std::min(bytes, left);
}

}  // namespace

bool AppendStreamExtents(const DataRunList& runs, uint64_t firstVcn,
                         std::vector<NtfsStreamExtent>* out) {
  int64_t lcn = 0;
  uint64_t vcn = firstVcn;
  for (const DataRun& run : runs) {
    NtfsStreamExtent extent{vcn, run.clusterCount, 0, run.sparse};
    if (!run.sparse) {
      // Offsets of +100 and then -20 give clusters 100 and 80. Sparse runs leave lcn alone but
      // still advance the VCN.
      if (__builtin_add_overflow(lcn, run.lcnOffset, &lcn) || lcn < 0) return false;
      extent.lcn = static_cast<uint64_t>(lcn);
    }
    if (__builtin_add_overflow(vcn, run.clusterCount, &vcn)) return false;
    out->push_back(extent);
  }
  return true;
}

int32_t PlanCompressedStream(const std::vector<NtfsStreamExtent>& extents, uint64_t clusterBytes,
                             const NtfsCompression& compression, uint64_t clusterZeroByte,
                             uint64_t fromDisk, RecoveryPlan* plan) {
  // A shift of 4 with 4096-byte clusters gives 16 clusters, or 65536 bytes. A shift of 32 or more
  // becomes 0 and fails the test below instead of overflowing the shift.
  const uint64_t unitClusters = compression.unitShift < 32 ? uint64_t{1} << compression.unitShift : 0;
  uint64_t unitBytes = 0;
  if ((compression.attributeFlags & kNtfsAttrCompressionMask) != kNtfsAttrCompressedLznt1 ||
      unitClusters < 2 || __builtin_mul_overflow(unitClusters, clusterBytes, &unitBytes) ||
      unitBytes > Lznt1Unit::kMaxUnitBytes)
    return winerr::kNotSupported;
  size_t index = 0;
  uint64_t pos = 0;
  std::vector<RecoverySourceRange> stored;
  while (pos < fromDisk) {
    // The division is exact: pos grows by whole units except in a step cut to `left`, which ends
    // the loop.
    const uint64_t vcn = pos / clusterBytes;  // a unit's first cluster
    const uint64_t left = fromDisk - pos;
    while (index < extents.size() && ExtentEnd(extents[index]) <= vcn) ++index;
    if (index == extents.size() || extents[index].vcn > vcn) return winerr::kSuccess;
    const NtfsStreamExtent& e = extents[index];
    if (e.sparse) {
      // A unit that starts in a hole holds nothing stored.
      const uint64_t bytes = std::max(WholeUnitBytes(e, vcn, unitClusters, unitBytes, left),
                                      std::min(unitBytes, left));
      // A hole shorter than a unit contains no whole unit, so the larger value still zeroes one
      // unit and keeps pos moving.
      plan->AddZeros(bytes);
      pos += bytes;
      continue;
    }
    uint64_t at = 0;
    if (!SourceByte(e, vcn, clusterBytes, clusterZeroByte, &at)) return winerr::kSuccess;
    const uint64_t whole = WholeUnitBytes(e, vcn, unitClusters, unitBytes, left);
    if (whole != 0) {
      // Units whose clusters are all allocated are stored as they are.
      if (!plan->AddSource(at, whole)) {
        plan->EndWith(winerr::kFileCorrupt);
        return winerr::kSuccess;
      }
      pos += whole;
      continue;
    }
    // The unit ends in another extent: its allocated clusters up to the first hole.
    stored.clear();
    // Counts the clusters gathered from the unit's start. Five clusters followed by a hole in a
    // 16-cluster unit leave 5 here and set `hole`, which marks the unit as compressed.
    uint64_t allocated = 0;
    bool hole = false;
    for (size_t k = index; k < extents.size() && allocated < unitClusters; ++k) {
      const NtfsStreamExtent& part = extents[k];
      const uint64_t from = vcn + allocated;
      if (part.vcn > from || ExtentEnd(part) <= from) break;
      if (part.sparse) {
        hole = true;
        break;
      }
      const uint64_t take = std::min(ExtentEnd(part) - from, unitClusters - allocated);
      uint64_t byte = 0;
      if (!SourceByte(part, from, clusterBytes, clusterZeroByte, &byte)) return winerr::kSuccess;
      // Pieces that touch on the source are joined into one range.
      if (!stored.empty() && stored.back().offset + stored.back().length == byte)
        stored.back().length += take * clusterBytes;
      else
        stored.push_back({byte, take * clusterBytes});
      allocated += take;
    }
    const uint64_t need = std::min(unitBytes, left);
    bool added = true;
    // A unit can be fully allocated yet split over extents; it is then copied in VCN order and cut
    // at `need` for the file's last unit.
    if (!hole && allocated == unitClusters) {
      uint64_t rest = need;
      for (const RecoverySourceRange& range : stored) {
        const uint64_t take = std::min(range.length, rest);
        added = added && plan->AddSource(range.offset, take);
        rest -= take;
      }
    } else {
      added = plan->AddCompressedUnit(stored, static_cast<uint32_t>(unitBytes), need);
    }
    if (!added) {
      // The error goes into the plan, while the return value still reports success.
      plan->EndWith(winerr::kFileCorrupt);
      return winerr::kSuccess;
    }
    pos += need;
  }
  return winerr::kSuccess;
}
