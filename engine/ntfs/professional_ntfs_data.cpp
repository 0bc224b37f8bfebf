// Reading a found file's data back: the record is read again at its sector and checked to be
// the same file, then its resident value or its clusters are copied (holes and the part past
// the initialized size read as zeros). Recovery and preview take the file's plan.
#include <algorithm>
#include <cstring>

#include "engine/structures/byte_order.h"
#include "engine/ntfs/ntfs_attribute_list.h"
#include "engine/ntfs/ntfs_compressed_stream.h"
#include "engine/ntfs/professional_ntfs_recovery.h"
#include "platform/win_error.h"

void CProfessionalNtfsRecovery::FindFirstDataSectors(std::vector<FirstSectorQuery>* queries,
                                                     uint32_t sourceSectorBytes) {
  if (sourceSectorBytes == 0) return;
  std::vector<FirstRunQuery> runs;
  std::vector<FirstSectorQuery*> asked;
  for (FirstSectorQuery& q : *queries) {
    const FoundFileRecord& r = *q.record;
    if (r.clusterBytes == 0 || r.clusterBytes == kClusterBytesNone) continue;
    FirstRunQuery run;
    run.entrySector = r.entrySector * q.unitSectors;
    run.itemId = r.itemId;
    runs.push_back(run);
    asked.push_back(&q);
  }
  ReadFirstDataRuns(&runs);
  for (size_t k = 0; k < runs.size(); ++k) {
    const FirstRunQuery& run = runs[k];
    // A file that starts with a hole, or whose first run lies before its volume, has no
    // first sector to be met at.
    if (!run.found || run.first.sparse || run.first.lcnOffset <= 0) continue;
    const FoundFileRecord& r = *asked[k]->record;
    const uint64_t lcn = static_cast<uint64_t>(run.first.lcnOffset);
    asked[k]->sector = r.partitionStartSector + lcn * r.clusterBytes / sourceSectorBytes;
  }
}

// Where the listed record's data lies, as known now that the whole sweep is done: a volume
// that its own sectors confirmed only later (a backup boot sector at its end) places it better
// than the scan could when it listed it. False when nothing confirms the placement: the bytes
// there are no file's that anything vouches for.
bool CProfessionalNtfsRecovery::PlaceListedRecord(const FoundFileRecord& record,
                                                  uint32_t recordBytes, FileData* out) const {
  out->volumeStart = record.partitionStartSector;
  out->clusterBytes = record.clusterBytes;
  const Placement now = volumes_.Place(record.entrySector, record.itemId, recordBytes);
  if (now.confirmed && (now.mft != nullptr || now.inVolume)) {
    out->volumeStart = now.volumeStart;
    out->clusterBytes = now.clusterBytes;
    return true;
  }
  if (now.confirmed) {
    if (now.volumeStart == volumes_.partitionStart() && volumes_.ownClusterBytes() != 0)
      out->clusterBytes = volumes_.ownClusterBytes();
    return true;
  }
  // Listed in a volume learnt before a resumed scan's start, and not known again since.
  return record.partitionStartSector != now.volumeStart;
}

int32_t CProfessionalNtfsRecovery::LoadFoundFile(const FoundFileRecord& record, FileData* out) {
  *out = FileData{};
  std::vector<uint8_t> bytes;
  int32_t rc = ReadRecordAt(record.entrySector, volumes_.geometry().RecordBytes(), &bytes);
  if (rc != 0) return rc;
  const uint32_t declared = DeclaredRecordBytes(bytes.data(), bytes.size());
  if (declared > bytes.size()) {
    rc = ReadRecordAt(record.entrySector, declared, &bytes);
    if (rc != 0) return rc;
  }
  if (!HasFileMagic(bytes.data(), bytes.size())) return winerr::kFileNotFound;
  ApplyUpdateSequence(bytes.data(), bytes.size(), volumes_.geometry());
  NtfsFoundRecord found;
  if (!ReadFoundRecord(bytes.data(), bytes.size(), 0, &found)) return winerr::kFileNotFound;
  // The record may have been reused since the scan: recover only the file that was found.
  if (!found.header.hasRecordNumber || found.header.recordNumber != record.itemId ||
      found.header.baseRecord != 0)
    return winerr::kFileNotFound;
  const auto seen = listedSequence_.find(record.entrySector);
  if (seen != listedSequence_.end() && seen->second != found.header.sequenceNumber)
    return winerr::kFileNotFound;

  out->size = record.size;
  const bool placed = PlaceListedRecord(record, static_cast<uint32_t>(bytes.size()), out);
  // A resident value is the record's own, wherever its volume lies.
  if (found.hasData && found.dataResident) {
    out->resident = true;
    out->residentData.assign(bytes.begin() + found.residentOffset,
                             bytes.begin() + found.residentOffset + found.residentLength);
    return winerr::kSuccess;
  }
  if (!placed) return kUnconfirmedPlacement;
  if (out->clusterBytes < volumes_.sectorBytes() || out->clusterBytes == kClusterBytesNone ||
      out->clusterBytes % volumes_.sectorBytes() != 0)
    return winerr::kInvalidParameter;
  if (found.hasData) {
    out->initializedSize = found.initializedSize;
    out->dataFlags = found.dataFlags;
    out->compressionUnit = found.compressionUnit;
    if (!AppendStreamExtents(found.runs, 0, &out->extents)) return winerr::kFileCorrupt;
  }
  if (found.hasAttributeList && !found.runsComplete) {
    rc = CollectListedExtents(bytes.data(), bytes.size(), found,
                              volumes_.Place(record.entrySector, record.itemId,
                                             static_cast<uint32_t>(bytes.size())),
                              out);
    if (rc != 0) return rc;
    if (out->resident) return winerr::kSuccess;
  }
  if (!found.hasData && out->extents.empty()) return kNoDataStream;
  if (ClaimedByLiveVolume(out)) return winerr::kFileInvalid;
  out->initializedSize = std::min(out->initializedSize, out->size);
  // The zeros past the initialized size lie in the stream's clusters too: a size beyond the
  // extents (a damaged record says 2^63) would be written out as endless zeros.
  uint64_t clusters = 0;
  for (const Extent& e : out->extents)
    if (__builtin_add_overflow(clusters, e.clusters, &clusters)) clusters = UINT64_MAX;
  uint64_t mapped = 0;
  if (!out->resident && !__builtin_mul_overflow(clusters, uint64_t{out->clusterBytes}, &mapped) &&
      out->size > mapped)
    return winerr::kFileCorrupt;
  return winerr::kSuccess;
}

// A file of a volume left behind under a live one: the move took each cluster to the same
// number in the live volume (where their cluster sizes agree), so its bytes are read there,
// unless the live volume has allocated one of them since. True when it has: what lies there is
// the live volume's now.
bool CProfessionalNtfsRecovery::ClaimedByLiveVolume(FileData* file) {
  uint64_t liveStart = 0;
  if (!volumes_.IsLeftBehind(file->volumeStart, &liveStart)) return false;
  if (volumes_.ClusterBytesOf(liveStart) == file->clusterBytes) file->volumeStart = liveStart;
  const uint64_t perCluster = file->clusterBytes / volumes_.sectorBytes();
  for (const Extent& e : file->extents) {
    uint64_t first = 0;
    uint64_t sectors = 0;
    if (e.sparse) continue;
    if (__builtin_mul_overflow(e.lcn, perCluster, &first) ||
        __builtin_add_overflow(first, file->volumeStart, &first) ||
        __builtin_mul_overflow(e.clusters, perCluster, &sectors) ||
        volumes_.LiveVolumeClaims(liveStart, first, sectors))
      return true;
  }
  return false;
}

// Extension records and a non-resident list of a found record, read where its $MFT is placed.
class CProfessionalNtfsRecovery::PlacedRecordSource : public NtfsRecordSource {
 public:
  // The list's clusters lie on the volume that starts at `volumeStart`.
  PlacedRecordSource(CProfessionalNtfsRecovery* engine, const Placement& placement,
                     uint64_t volumeStart, uint32_t clusterBytes)
      : engine_(engine), placement_(placement), volumeStart_(volumeStart), clusterBytes_(clusterBytes) {}
  int32_t ReadListedRecord(uint64_t number, std::vector<uint8_t>* record) override {
    uint64_t sector = 0;
    if (number > UINT32_MAX ||
        !engine_->LocateRecord(placement_, static_cast<uint32_t>(number), &sector))
      return winerr::kFileCorrupt;
    const int32_t rc = engine_->ReadRecordAt(sector, placement_.recordBytes, record);
    if (rc != 0) return rc;
    if (!HasFileMagic(record->data(), record->size()) ||
        ApplyUpdateSequence(record->data(), record->size(), engine_->volumes_.geometry()) != 0)
      return kNoFileRecord;
    FileRecordHeader header;
    if (!ParseFileRecordHeader(record->data(), record->size(), &header) ||
        (header.hasRecordNumber && header.recordNumber != number))
      return kNoFileRecord;
    return winerr::kSuccess;
  }
  int32_t ReadListValue(const DataRunList& runs, uint64_t size, std::vector<uint8_t>* value) override {
    FileData list;
    list.size = size;
    list.initializedSize = size;
    if (!AppendStreamExtents(runs, 0, &list.extents)) return winerr::kFileCorrupt;
    list.volumeStart = volumeStart_;
    list.clusterBytes = clusterBytes_;
    if (list.clusterBytes == 0 || list.clusterBytes == kClusterBytesNone) return winerr::kFileCorrupt;
    value->assign(static_cast<size_t>(size), 0);
    return engine_->ReadFileData(list, 0, value->data(), value->size());
  }

 private:
  CProfessionalNtfsRecovery* engine_;
  const Placement& placement_;
  uint64_t volumeStart_;
  uint32_t clusterBytes_;
};

bool CProfessionalNtfsRecovery::ExtensionName(const uint8_t* base, const NtfsFoundRecord& found,
                                              const Placement& placement, FileNameInfo* name) {
  PlacedRecordSource source(this, placement, placement.volumeStart, placement.clusterBytes);
  std::vector<AttributeListEntry> entries;
  size_t staleFrom = 0;
  return ReadAttributeListEntries(base, found.header, placement.volumeClusters, &source, &entries,
                                  &staleFrom) == 0 &&
         ExtensionRecordName(found.header.recordNumber, entries, &source, name);
}

// The stream as its attribute list puts it together, in place of the base record's extent.
int32_t CProfessionalNtfsRecovery::CollectListedExtents(const uint8_t* base, size_t size,
                                                        const NtfsFoundRecord& found,
                                                        const Placement& placement, FileData* out) {
  PlacedRecordSource source(this, placement, out->volumeStart, out->clusterBytes);
  std::vector<AttributeListEntry> entries;
  size_t staleFrom = 0;
  int32_t rc = ReadAttributeListEntries(base, found.header, placement.volumeClusters, &source,
                                        &entries, &staleFrom);
  if (rc != 0) return rc == kNoDataStream ? winerr::kFileCorrupt : rc;
  NtfsListedStream stream;
  rc = CollectListedStream(found.header.recordNumber, entries, staleFrom, base, size,
                           out->clusterBytes, placement.volumeClusters, &source, &stream);
  if (rc == kNoDataStream) return found.hasData ? winerr::kSuccess : kNoDataStream;
  if (rc != 0) return rc;
  if (stream.resident) {
    out->resident = true;
    out->residentData = std::move(stream.residentData);
    out->extents.clear();
    return winerr::kSuccess;
  }
  out->extents.clear();
  for (const NtfsListedExtent& extent : stream.extents)
    if (!AppendStreamExtents(extent.runs, extent.firstVcn, &out->extents)) return winerr::kFileCorrupt;
  out->initializedSize = stream.initializedSize;
  out->dataFlags = stream.dataFlags;
  out->compressionUnit = stream.compressionUnit;
  return winerr::kSuccess;
}

int32_t CProfessionalNtfsRecovery::ReadFileData(const FileData& file, uint64_t offset,
                                                uint8_t* buffer, size_t length) {
  std::memset(buffer, 0, length);
  if (file.resident) {
    if (offset < file.residentData.size()) {
      const size_t n = std::min<uint64_t>(length, file.residentData.size() - offset);
      std::memcpy(buffer, file.residentData.data() + offset, n);
    }
    return winerr::kSuccess;
  }
  // Past the initialized size the file reads as zeros, whatever the clusters hold.
  if (offset >= file.initializedSize) return winerr::kSuccess;
  const uint64_t end = std::min<uint64_t>(offset + length, file.initializedSize);
  const uint64_t cb = file.clusterBytes;
  std::vector<uint8_t> scratch;
  uint64_t pos = offset;
  while (pos < end) {
    const uint64_t vcn = pos / cb;
    const Extent* extent = nullptr;
    for (const Extent& e : file.extents) {
      if (vcn >= e.vcn && vcn - e.vcn < e.clusters) {
        extent = &e;
        break;
      }
    }
    if (extent == nullptr) return winerr::kFileCorrupt;  // the runs end before the data
    // A damaged run can claim 2^62 clusters: an end that overflows is no end inside the file.
    uint64_t extentEnd = 0;
    if (__builtin_add_overflow(extent->vcn, extent->clusters, &extentEnd) ||
        __builtin_mul_overflow(extentEnd, cb, &extentEnd))
      extentEnd = UINT64_MAX;
    const uint64_t take = std::min(end, extentEnd) - pos;
    if (!extent->sparse) {
      uint64_t volumeByte = 0;
      if (__builtin_add_overflow(extent->lcn, vcn - extent->vcn, &volumeByte) ||
          __builtin_mul_overflow(volumeByte, cb, &volumeByte))
        return winerr::kFileCorrupt;  // no cluster of any volume
      volumeByte += pos % cb;
      const uint64_t first = file.volumeStart + volumeByte / volumes_.sectorBytes();
      const uint64_t skip = volumeByte % volumes_.sectorBytes();
      const uint64_t bytes = (skip + take + volumes_.sectorBytes() - 1) / volumes_.sectorBytes() * volumes_.sectorBytes();
      scratch.assign(bytes, 0);
      uint32_t got = 0;
      const int32_t rc =
          ReadSourceBytes(first, static_cast<uint32_t>(bytes), scratch.data(), &got);
      if (rc != 0) return rc;
      if (got < skip + take) return winerr::kReadFault;
      std::memcpy(buffer + (pos - offset), scratch.data() + skip, take);
    }
    pos += take;
  }
  return winerr::kSuccess;
}

// The resident value, or the extents in VCN order up to the initialized size, zeros after it.
int32_t CProfessionalNtfsRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  FileData data;
  const int32_t rc = LoadFoundFile(record, &data);
  if (rc != 0) return rc;
  plan->SetLength(data.size);
  if (data.resident) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(data.size, data.residentData.size()));
    plan->AddBytes(data.residentData.data(), n);
    plan->AddZeros(data.size - n);
    return winerr::kSuccess;
  }
  const uint64_t cb = data.clusterBytes;
  uint64_t base = 0;
  if (__builtin_mul_overflow(data.volumeStart, uint64_t{volumes_.sectorBytes()}, &base))
    return winerr::kFileCorrupt;
  if ((data.dataFlags & kNtfsAttrCompressionMask) != 0) {
    const int32_t planned = PlanCompressedStream(
        data.extents, cb, {data.dataFlags, data.compressionUnit}, base, data.initializedSize, plan);
    if (planned != 0) return planned;
    if (plan->mapped() == data.initializedSize) plan->AddZeros(data.size - data.initializedSize);
    return winerr::kSuccess;
  }
  uint64_t pos = 0;
  for (const Extent& e : data.extents) {
    if (pos >= data.initializedSize) break;
    // A damaged run can claim 2^62 clusters: an end that overflows is no end inside the file.
    uint64_t start = 0;
    uint64_t end = 0;
    if (__builtin_mul_overflow(e.vcn, cb, &start)) break;
    if (__builtin_add_overflow(e.vcn, e.clusters, &end) || __builtin_mul_overflow(end, cb, &end))
      end = UINT64_MAX;
    if (end <= pos) continue;
    if (start > pos) break;  // no run holds the next bytes
    const uint64_t take = std::min(end, data.initializedSize) - pos;
    if (e.sparse) {
      plan->AddZeros(take);
    } else {
      uint64_t at = 0;
      if (__builtin_mul_overflow(e.lcn, cb, &at) || __builtin_add_overflow(at, pos - start, &at) ||
          __builtin_add_overflow(at, base, &at))
        break;  // no cluster of any volume
      if (!plan->AddSource(at, take)) break;
    }
    pos += take;
  }
  if (pos < data.initializedSize) return winerr::kSuccess;  // ends with kFileCorrupt
  plan->AddZeros(data.size - data.initializedSize);
  return winerr::kSuccess;
}
