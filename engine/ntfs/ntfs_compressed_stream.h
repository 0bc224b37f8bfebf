#pragma once
// The recovery plan of an NTFS-compressed stream. Its data lies in compression units of
// 2^unitShift clusters: a unit whose clusters are all allocated is stored as it is, one that
// starts in a hole is zeros, and one with fewer clusters followed by a hole (or by the runs'
// end) holds LZNT1 chunks that the writer decompresses.
#include <cstdint>
#include <vector>

#include "engine/core/recovery_writer.h"
#include "engine/structures/ntfs_structures.h"

// One extent of a stream in VCN order, its first cluster counted from the volume's cluster 0.
struct NtfsStreamExtent {
  uint64_t vcn = 0;
  uint64_t clusters = 0;
  uint64_t lcn = 0;
  bool sparse = false;
};

// The runs, chained, appended as extents whose VCNs start at `firstVcn`. False where a cluster
// number leaves the range: the extents before it stay appended.
bool AppendStreamExtents(const DataRunList& runs, uint64_t firstVcn,
                         std::vector<NtfsStreamExtent>* out);

struct NtfsCompression {
  uint16_t attributeFlags = 0;  // the $DATA attribute's flags
  uint8_t unitShift = 0;        // its compression unit
};

// Plans the stream's first `fromDisk` bytes; `clusterZeroByte` is the source byte address of
// the volume's cluster 0. 0 with the plan cut short where the extents end (or claim clusters
// twice: then the plan ends with kFileCorrupt); kNotSupported for a method other than LZNT1
// or a unit larger than the decompressor takes.
int32_t PlanCompressedStream(const std::vector<NtfsStreamExtent>& extents, uint64_t clusterBytes,
                             const NtfsCompression& compression, uint64_t clusterZeroByte,
                             uint64_t fromDisk, RecoveryPlan* plan);
