#pragma once
// A base FILE record's $ATTRIBUTE_LIST, followed into the extension records it names, for both
// NTFS engines: the file's name when the base record holds none, and its unnamed $DATA stream
// put together from all its extents. The engines differ only in how they reach a record and the
// clusters of a non-resident list, which they give through NtfsRecordSource.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/structures/ntfs_structures.h"

class NtfsRecordSource {
 public:
  virtual ~NtfsRecordSource() = default;
  // Record `number` of the base record's $MFT, its update sequence applied; 0 or an error.
  virtual int32_t ReadListedRecord(uint64_t number, std::vector<uint8_t>* record) = 0;
  // `size` bytes of a non-resident list through its runs; 0 or an error.
  virtual int32_t ReadListValue(const DataRunList& runs, uint64_t size, std::vector<uint8_t>* value) = 0;
};

// The entries of the base record's first $ATTRIBUTE_LIST. kNoDataStream without one; a list
// that cannot be read gives its error. Entries from `staleFrom` on lie past the list's size, in
// the rest of its last cluster.
int32_t ReadAttributeListEntries(const uint8_t* record, const FileRecordHeader& header,
                                 uint64_t volumeClusters, NtfsRecordSource* source,
                                 std::vector<AttributeListEntry>* entries, size_t* staleFrom);

// The best name (a long name before a DOS one) in the extension records of base record `base`
// that the list names for a $FILE_NAME, or a name that libntfs-3g took out of one when it
// deleted the file (the bytes stay behind the record's end marker). False when none is found.
bool ExtensionRecordName(uint64_t base, const std::vector<AttributeListEntry>& entries,
                         NtfsRecordSource* source, FileNameInfo* name);

// One extent of a stream: the runs of one $DATA attribute, their first offset from cluster 0.
struct NtfsListedExtent {
  uint64_t firstVcn = 0;
  DataRunList runs;
};

struct NtfsListedStream {
  bool resident = false;  // the listed stream is a resident value (then no extents)
  std::vector<uint8_t> residentData;
  uint64_t dataSize = 0;
  uint64_t allocatedSize = 0;
  uint64_t initializedSize = 0;
  uint16_t dataFlags = 0;  // the first extent's
  uint8_t compressionUnit = 0;
  std::vector<NtfsListedExtent> extents;  // in VCN order, each beginning where the last ends
};

// The unnamed $DATA stream's extents that the list places in the base record (`base`, the
// fixed-up record of `size` bytes) and in its extension records; the entries past the list's
// size only where the listed ones leave the stream short of its allocated clusters.
// kNoDataStream when the list names no such stream; 0 when every extent was found; else
// kFileCorrupt (a record missing or not of this file, an extent missing, a gap, fewer clusters
// than allocated), with the extents before the fault in `out`.
int32_t CollectListedStream(uint64_t number, const std::vector<AttributeListEntry>& entries,
                            size_t staleFrom, const uint8_t* base, size_t size,
                            uint64_t clusterBytes, uint64_t volumeClusters,
                            NtfsRecordSource* source, NtfsListedStream* out);
