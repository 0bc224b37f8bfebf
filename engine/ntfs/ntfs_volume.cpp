/*
 * Reads an NTFS volume by byte position, by run list and by MFT record number. Open comes first:
 * it sets the geometry and finds the $MFT's runs, through which ReadRecord reaches the disk by way
 * of ReadMftRecords, ReadRunData and ReadVolume. ParseFile joins a base record with its extension
 * records, coming back to ReadRecord through VolumeRecordSource. LoadBitmap fills the cached
 * $Bitmap that ClusterAllocated and NextFreeExtent consult; a successful Open empties it, so it
 * has to be loaded again afterwards.
 */
#include "engine/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>

#include "engine/core/file_system_recognition.h"
#include "engine/core/salvaging_read.h"
#include "engine/ntfs/ntfs_attribute_list.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kBounceBytes = 65536;

// Only a DOS name can be displaced. A file with several long names, as hard links give it, keeps
// the first one met, also when ParseFile calls this again with a name from an extension record.
void ConsiderName(NtfsFileInfo* out, const FileNameInfo& name) {
  if (!out->hasName) {
    out->name = name;
    out->hasName = true;
  } else if (out->name.nameSpace == kNtfsNamespaceDos && name.nameSpace != kNtfsNamespaceDos) {
    out->name = name;
  }
}

// The cluster where the last on-disk run starts, since each offset is relative to the on-disk run
// before it: offsets 100 and -20 give 80. Holes carry no offset and are skipped. INT64_MIN reports
// an overflow.
int64_t RunningLcn(const DataRunList& runs) {
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    if (!run.sparse && __builtin_add_overflow(lcn, run.lcnOffset, &lcn)) return INT64_MIN;
  }
  return lcn;
}

// Appends one extent's runs, whose first offset counts from cluster 0, to a chained list.
bool AppendExtent(DataRunList* full, DataRunList extent) {
  // Only the extent's first on-disk run needs rebasing, because its later runs are relative to
  // that one. If the list so far ends with a run at cluster 80 and the extent begins at 500, the
  // stored offset becomes 420.
  const int64_t base = RunningLcn(*full);
  if (base == INT64_MIN) return false;
  for (DataRun& run : extent) {
    if (run.sparse) continue;
    if (__builtin_sub_overflow(run.lcnOffset, base, &run.lcnOffset)) return false;
    break;
  }
  full->insert(full->end(), extent.begin(), extent.end());
  return true;
}

}  // namespace

int32_t NtfsVolume::Open(DiskHandle* disk, uint64_t partitionStart, uint32_t diskSectorBytes,
                         uint64_t partitionSectors) {
  if (disk == nullptr || diskSectorBytes == 0) return winerr::kInvalidParameter;
  std::vector<uint8_t> bootBytes(std::max<uint32_t>(4096, diskSectorBytes));
  std::vector<uint8_t> readable;
  // Only the boot sector counts: a bad sector after it costs nothing here.
  const SalvagedRead read =
      ReadSectorsSalvaging(disk, bootBytes.data(), partitionStart,
                           static_cast<int32_t>(bootBytes.size() / diskSectorBytes),
                           static_cast<int32_t>(diskSectorBytes), 1, &readable);
  if (read.result == winerr::kInvalidParameter || read.result == winerr::kInvalidHandle) return read.result;
  const bool bootReadable = !readable.empty() && readable[0];
  // The backup is tried only while the device still answers. If it does not help either, the
  // caller gets the error of the first read.
  if (!bootReadable && (read.deviceGone || !ReadNtfsBackupBootSector(disk, partitionStart, partitionSectors,
                                                                 diskSectorBytes, &bootBytes)))
    return read.result;
  NtfsBootSector boot;
  if (!ParseNtfsBootSector(bootBytes.data(), bootBytes.size(), &boot))
    return winerr::kInvalidParameter;
  // No member is changed before the boot sector parses, so a failed Open leaves the object as it
  // was.
  disk_ = disk;
  boot_ = boot;
  partitionStart_ = partitionStart;
  partitionByteStart_ = partitionStart * diskSectorBytes;
  geometry_ = GeometryForVolume(boot_, boot_.bytesPerSector);
  // Volume sectors serve as the read unit only if the partition starts on a multiple of them. With
  // 4,096-byte volume sectors, a start at byte 1,048,576 qualifies, while one at 32,256 leaves a
  // remainder of 3,584 and falls back to the disk's sector size.
  readUnit_ = partitionByteStart_ % boot_.bytesPerSector == 0 ? boot_.bytesPerSector : diskSectorBytes;
  mftRecords_ = 0;
  bitmap_.clear();

  // Record 0 lies at the start of the $MFT's first run; its $DATA gives the rest.
  const uint64_t firstClusters = (recordBytes() + clusterBytes() - 1) / clusterBytes();
  // A provisional run just long enough for record 0: a 1,024-byte record takes two clusters of 512
  // bytes, or one of 4,096.
  mftRuns_ = {DataRun{firstClusters, static_cast<int64_t>(boot_.mftLcn), false}};
  std::vector<uint8_t> record;
  NtfsFileInfo info;
  // Twice: the second pass reaches extension records through the runs of the first.
  for (int pass = 0; pass < 2; ++pass) {
    if (ReadRecord(0, &record) != 0 || !ParseFile(0, record.data(), record.size(), &info) ||
        info.dataResident || info.runs.empty()) {
      // A failure in the second pass also drops the runs found by the first, so the $MFT is either
      // known from both passes or not at all.
      mftRuns_.clear();
      return winerr::kSuccess;
    }
    mftRuns_ = info.runs;
  }
  const uint64_t runBytes = RunListClusters(mftRuns_) * clusterBytes();
  // The count is limited by what the runs can hold, and a partial last record is dropped. A 1 MiB
  // data size with runs for only 512 KiB gives 512 records of 1,024 bytes.
  mftRecords_ = std::min(info.dataSize, runBytes) / recordBytes();
  return winerr::kSuccess;
}

bool NtfsVolume::RecordSector(uint64_t number, uint64_t* sector) const {
  uint64_t offset = 0;
  RunLocation where;
  if (sector == nullptr || __builtin_mul_overflow(number, uint64_t{recordBytes()}, &offset) ||
      !LocateInRuns(mftRuns_, clusterBytes(), offset, &where) || where.sparse)
    return false;
  *sector = (partitionByteStart_ + where.volumeByte) / bytesPerSector();
  return true;
}

int32_t NtfsVolume::ReadVolume(uint64_t volumeByte, void* buffer, size_t length) const {
  if (disk_ == nullptr) return winerr::kInvalidHandle;
  if (length == 0) return winerr::kSuccess;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t unit = readUnit_;
  const uint64_t absolute = partitionByteStart_ + volumeByte;
  // When both the start and the length are whole units, the data goes straight into the caller's
  // buffer. Whether the start is aligned depends on its absolute place on the disk, not on its
  // place in the volume.
  if (absolute % unit == 0 && length % unit == 0) {
    int32_t got = 0;
    size_t done = 0;
    while (done < length) {
      const size_t piece = std::min<size_t>(length - done, 1u << 20);
      const int32_t count = static_cast<int32_t>(piece / unit);
      const int32_t rc = ReadSectorsInOneRequest(disk_, out + done, (absolute + done) / unit,
                                                 count, static_cast<int32_t>(unit), &got);
      // A failed read is read again in smaller pieces: it may have been passing, or lost to a
      // neighbouring bad sector (a block device fails its cache's whole page).
      if ((rc != 0 || got != count) &&
          (rc == winerr::kInvalidParameter ||
           !SalvageFailedRead(disk_, out + done, (absolute + done) / unit, count, static_cast<int32_t>(unit),
                              1, got)
                .Whole()))
        return rc != 0 ? rc : winerr::kReadFault;
      done += piece;
    }
    return winerr::kSuccess;
  }
  // Unaligned: through a bounce buffer of whole sectors.
  std::vector<uint8_t> bounce(kBounceBytes + unit);
  size_t done = 0;
  while (done < length) {
    const uint64_t at = absolute + done;
    // Widens the request to whole units. With 512-byte units, 100 bytes at 1,000 start from 512
    // with a skip of 488, and the span is 1,024 because the bytes cross into a second sector.
    const uint64_t alignedStart = at - at % unit;
    const size_t skip = static_cast<size_t>(at - alignedStart);
    const size_t piece = std::min(length - done, kBounceBytes - skip);
    const size_t span = ((skip + piece + unit - 1) / unit) * unit;
    int32_t got = 0;
    const int32_t rc = ReadSectors(disk_, bounce.data(), alignedStart / unit,
                                   static_cast<int32_t>(span / unit), static_cast<int32_t>(unit), &got);
    if (rc != 0) return rc;
    // A short read that reports success still fails, since the missing part of the bounce buffer
    // would hold old bytes.
    if (static_cast<size_t>(got) * unit != span) return winerr::kReadFault;
    std::memcpy(out + done, bounce.data() + skip, piece);
    done += piece;
  }
  return winerr::kSuccess;
}

int32_t NtfsVolume::ReadRunData(const DataRunList& runs, uint64_t offset, uint8_t* buffer,
                                size_t length) const {
  size_t done = 0;
  while (done < length) {
    RunLocation where;
    if (!LocateInRuns(runs, clusterBytes(), offset + done, &where)) return winerr::kReadFault;
    // A piece ends where its run does, so data that crosses a run boundary is put together from
    // several reads. After an error the buffer may already hold the earlier pieces.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, where.contiguousBytes));
    if (where.sparse) {
      std::memset(buffer + done, 0, piece);
    } else {
      const int32_t rc = ReadVolume(where.volumeByte, buffer + done, piece);
      if (rc != 0) return rc;
    }
    done += piece;
  }
  return winerr::kSuccess;
}

int32_t NtfsVolume::ReadMftRecords(uint64_t first, uint32_t count, uint8_t* buffer) const {
  uint64_t offset = 0;
  // The bound here is the run list, not mftRecords_: a record number past the runs ends as a read
  // fault in ReadRunData.
  if (__builtin_mul_overflow(first, uint64_t{recordBytes()}, &offset)) return winerr::kInvalidParameter;
  return ReadRunData(mftRuns_, offset, buffer, static_cast<size_t>(count) * recordBytes());
}

namespace {
// The fix-up changes the record in place and must come before the header is parsed. Each rejection
// gives kNoFileRecord, which callers can tell from a read error.
int32_t CheckRecord(std::vector<uint8_t>* record, const RecordGeometry& geometry) {
  if (!HasFileMagic(record->data(), record->size())) return kNoFileRecord;
  if (ApplyUpdateSequence(record->data(), record->size(), geometry) != 0) return kNoFileRecord;
  FileRecordHeader header;
  if (!ParseFileRecordHeader(record->data(), record->size(), &header)) return kNoFileRecord;
  return 0;
}
}  // namespace

int32_t NtfsVolume::ReadRecord(uint64_t number, std::vector<uint8_t>* record) const {
  record->assign(recordBytes(), 0);
  const int32_t rc = ReadMftRecords(number, 1, record->data());
  if (rc != 0) return rc;
  if (CheckRecord(record, geometry_) != 0) return kNoFileRecord;
  FileRecordHeader header;
  ParseFileRecordHeader(record->data(), record->size(), &header);
  // Only the low 32 bits are compared, so record 0x100000005 matches a stored 5. A header that
  // carries no number is accepted as it is.
  if (header.hasRecordNumber && header.recordNumber != static_cast<uint32_t>(number)) return kNoFileRecord;
  return 0;
}

namespace {

// Extension records and a non-resident list, read through the volume's $MFT and clusters.
class VolumeRecordSource : public NtfsRecordSource {
 public:
  // Keeps a reference, so the volume has to outlive this object; ParseFile creates it on the stack
  // for one call.
  explicit VolumeRecordSource(const NtfsVolume& volume) : volume_(volume) {}
  // ReadRecord checks the record but does not call ParseFile, so loading an extension record
  // cannot start another round of list following.
  int32_t ReadListedRecord(uint64_t number, std::vector<uint8_t>* record) override {
    return volume_.ReadRecord(number, record);
  }
  int32_t ReadListValue(const DataRunList& runs, uint64_t size, std::vector<uint8_t>* value) override {
    value->assign(static_cast<size_t>(size), 0);
    return volume_.ReadRunData(runs, 0, value->data(), value->size());
  }

 private:
  const NtfsVolume& volume_;
};

}  // namespace

bool NtfsVolume::ParseFile(uint64_t number, const uint8_t* record, size_t size,
                           NtfsFileInfo* out) const {
  *out = NtfsFileInfo();
  if (!ParseFileRecordHeader(record, size, &out->header)) return false;
  const uint64_t volumeClusters = boot_.TotalClusters();
  bool hasList = false;
  AttributeWalker walk(record, out->header.bytesInUse, out->header.firstAttributeOffset);
  AttributeRef a;
  while (walk.Next(&a)) {
    if (a.type == kNtfsAttrFileName) {
      FileNameInfo name;
      if (ParseFileName(a, &name)) ConsiderName(out, name);
    } else if (a.type == kNtfsAttrData && a.nameLength == 0 && !out->hasData) {
      const uint8_t* value = nullptr;
      uint32_t length = 0;
      NonResidentInfo info;
      if (!a.nonResident && ResidentValue(a, &value, &length)) {
        out->hasData = out->dataResident = true;
        out->residentData.assign(value, value + length);
        out->dataSize = out->initializedSize = length;
      } else if (ReadNonResidentInfo(a, &info) && info.firstVcn == 0) {
        out->hasData = true;
        out->dataSize = info.realSize;
        // Clamped so that the initialized part never exceeds the stream: an initialized size of
        // 8,192 with a real size of 5,000 is stored as 5,000.
        out->initializedSize = std::min(info.initializedSize, info.realSize);
        out->dataFlags = info.attributeFlags;
        out->compressionUnit = info.compressionUnit;
        DecodeDataRuns(a, &out->runs, volumeClusters);
      }
    } else if (a.type == kNtfsAttrAttributeList) {
      hasList = true;
    }
  }
  if (!hasList) return true;
  VolumeRecordSource source(*this);
  std::vector<AttributeListEntry> entries;
  size_t staleFrom = 0;
  const int32_t listed =
      ReadAttributeListEntries(record, out->header, volumeClusters, &source, &entries, &staleFrom);
  if (listed != 0) {
    // A resident stream is complete in the base record and stays usable without the list. A
    // non-resident one may continue elsewhere, so it is marked with an error. The result is still
    // true because the header was usable.
    if (!out->dataResident) out->dataError = listed == kNoDataStream ? winerr::kFileCorrupt : listed;
    return true;
  }
  // Extension records are searched for a name only when the base record gave none or just a DOS
  // one, which saves reads for the other files.
  if (!out->hasName || out->name.nameSpace == kNtfsNamespaceDos) {
    FileNameInfo name;
    if (ExtensionRecordName(number, entries, &source, &name)) ConsiderName(out, name);
  }
  NtfsListedStream stream;
  const int32_t collected = CollectListedStream(number, entries, staleFrom, record, size, clusterBytes(), volumeClusters, &source, &stream);
  if (collected == kNoDataStream) return true;  // the stream, if any, is the base record's own
  // From here the listed stream replaces what the base record's own $DATA attribute gave.
  out->hasData = true;
  out->dataError = collected;
  if (stream.resident) {
    out->dataResident = true;
    out->residentData = std::move(stream.residentData);
    out->dataSize = out->initializedSize = stream.dataSize;
    out->runs.clear();
    return true;
  }
  out->dataResident = false;
  out->residentData.clear();
  // The extent at VCN 0 is the one that carries the stream's sizes. Without it, the values taken
  // from the base record, or the zero defaults, stay.
  if (!stream.extents.empty() && stream.extents.front().firstVcn == 0) {
    out->dataSize = stream.dataSize;
    out->initializedSize = stream.initializedSize;
    out->dataFlags = stream.dataFlags;
    out->compressionUnit = stream.compressionUnit;
  }
  DataRunList full;
  for (NtfsListedExtent& extent : stream.extents) {
    if (!AppendExtent(&full, std::move(extent.runs))) {
      // An error reported by CollectListedStream is kept in preference to this one. The extents
      // joined before the fault remain in the list.
      if (out->dataError == 0) out->dataError = winerr::kFileCorrupt;
      break;
    }
  }
  out->runs = std::move(full);
  return true;
}

int32_t NtfsVolume::LoadBitmap() {
  std::vector<uint8_t> record;
  int32_t rc = ReadRecord(kNtfsRecordBitmap, &record);
  if (rc != 0) return rc;
  NtfsFileInfo info;
  if (!ParseFile(kNtfsRecordBitmap, record.data(), record.size(), &info) || !info.hasData)
    return winerr::kInvalidParameter;
  // One bit per cluster; more than that would only be slack. The boot sector's count is
  // untrusted: never more clusters than the source holds.
  const uint64_t sourceBytes = disk_->totalSectors > UINT64_MAX / readUnit_
                                   ? UINT64_MAX
                                   : disk_->totalSectors * readUnit_;
  const uint64_t sourceClusters = sourceBytes > partitionByteStart_ && clusterBytes() != 0
                                      ? (sourceBytes - partitionByteStart_) / clusterBytes()
                                      : 0;
  // Rounds up to whole bytes: 1,000,001 clusters need 125,001 bytes.
  const uint64_t needed = (std::min(boot_.TotalClusters(), sourceClusters) + 7) / 8;
  const uint64_t size = std::min<uint64_t>(info.dataSize, needed + clusterBytes());
  if (info.dataResident) {
    bitmap_ = info.residentData;
    bitmap_.resize(static_cast<size_t>(size));
    return winerr::kSuccess;
  }
  bitmap_.assign(static_cast<size_t>(size), 0);
  for (uint64_t at = 0; at < size; at += 1u << 20) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 20));
    // The whole piece is cleared because the failed read may have filled part of it. A full 1 MiB
    // piece stands for 8,388,608 clusters, all of which then count as free.
    if (ReadRunData(info.runs, at, bitmap_.data() + at, piece) != 0)
      std::memset(bitmap_.data() + at, 0, piece);  // unreadable: swept as free
  }
  return winerr::kSuccess;
}

bool NtfsVolume::ClusterAllocated(uint64_t cluster) const {
  // Clusters past the bitmap count as allocated, so before LoadBitmap has run no cluster is
  // reported free.
  if (cluster / 8 >= bitmap_.size()) return true;
  // The lowest bit comes first: cluster 10 is bit 2 of byte 1.
  return (bitmap_[cluster / 8] >> (cluster % 8)) & 1;
}

void NtfsVolume::NextFreeExtent(uint64_t sectorCount, uint64_t* position, uint64_t* length) const {
  *length = 0;
  if (*position > sectorCount) {
    *position = sectorCount;
    return;
  }
  const uint64_t spc = sectorsPerCluster();
  const uint64_t clusters = bitmap_.size() * 8;
  uint64_t c = *position / spc;
  if (spc == 0 || c >= clusters) return;
  // First free cluster at or after c.
  while (c < clusters) {
    // A byte of 0xFF is eight allocated clusters, passed in one step. The alignment test is needed
    // because the search may begin in the middle of a byte.
    if (c % 8 == 0 && bitmap_[c / 8] == 0xFF) {
      c += 8;
      continue;
    }
    if (!ClusterAllocated(c)) break;
    ++c;
  }
  if (c >= clusters) return;
  // The position moves only when the free cluster is a later one, so a start inside a free cluster
  // is kept. With 8 sectors per cluster, position 20 lies in cluster 2; if clusters 2 to 4 are
  // free, the extent is sectors 20 to 39 and its length 20.
  if (c > *position / spc) *position = c * spc;
  // The free run from there.
  uint64_t end = c;
  while (end < clusters) {
    if (end % 8 == 0 && bitmap_[end / 8] == 0x00) {
      end += 8;
      continue;
    }
    if (ClusterAllocated(end)) break;
    ++end;
  }
  end = std::min(end, clusters);
  *length = end * spc - *position;
  // Whole clusters may reach past the caller's limit, so the tail is cut off. An extent that
  // begins at or beyond the limit gets length 0, which ends the caller's search.
  if (*position + *length > sectorCount)
    *length = *position < sectorCount ? sectorCount - *position : 0;
}
