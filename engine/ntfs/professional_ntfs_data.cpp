// Reading a found file's data back: the record is read again at its sector and checked to be
// the same file, then its resident value or its clusters are copied (holes and the part past
// the initialized size read as zeros). Recovery writes files and folder trees; preview
// extracts one file into the scan-log folder or the caller's buffer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

#include "engine/structures/byte_order.h"
#include "engine/store/extension_lists.h"
#include "engine/ntfs/professional_ntfs_recovery.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kCopyPieceBytes = 65536;
constexpr size_t kMaxAttributeListBytes = 256 * 1024;

bool AppendExtents(const DataRunList& runs, uint64_t firstVcn,
                   std::vector<CProfessionalNtfsRecovery::Extent>* out) {
  int64_t lcn = 0;
  uint64_t vcn = firstVcn;
  for (const DataRun& run : runs) {
    CProfessionalNtfsRecovery::Extent extent;
    extent.vcn = vcn;
    extent.clusters = run.clusterCount;
    extent.sparse = run.sparse;
    if (!run.sparse) {
      if (__builtin_add_overflow(lcn, run.lcnOffset, &lcn) || lcn < 0) return false;
      extent.lcn = static_cast<uint64_t>(lcn);
    }
    if (__builtin_add_overflow(vcn, run.clusterCount, &vcn)) return false;
    out->push_back(extent);
  }
  return true;
}

}  // namespace

int32_t CProfessionalNtfsRecovery::LoadFoundFile(const FoundFileRecord& record, FileData* out) {
  *out = FileData{};
  std::vector<uint8_t> bytes;
  int32_t rc = ReadRecordAt(record.entrySector, geometry_.RecordBytes(), &bytes);
  if (rc != 0) return rc;
  const uint32_t declared = DeclaredRecordBytes(bytes.data(), bytes.size());
  if (declared > bytes.size()) {
    rc = ReadRecordAt(record.entrySector, declared, &bytes);
    if (rc != 0) return rc;
  }
  if (!HasFileMagic(bytes.data(), bytes.size())) return winerr::kFileNotFound;
  ApplyUpdateSequence(bytes.data(), bytes.size(), geometry_);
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
  out->volumeStart = record.partitionStartSector;
  out->clusterBytes = record.clusterBytes;
  if (found.hasData && found.dataResident) {
    out->resident = true;
    out->residentData.assign(bytes.begin() + found.residentOffset,
                             bytes.begin() + found.residentOffset + found.residentLength);
    return winerr::kSuccess;
  }
  if (out->clusterBytes < sectorBytes_ || out->clusterBytes == kClusterBytesNone ||
      out->clusterBytes % sectorBytes_ != 0)
    return winerr::kInvalidParameter;
  if (found.hasData) {
    out->initializedSize = found.initializedSize;
    if (!AppendExtents(found.runs, 0, &out->extents)) return winerr::kFileCorrupt;
  }
  if (found.hasAttributeList && !found.runsComplete) {
    rc = CollectExtensionExtents(record, bytes.data(), found,
                                 PlaceRecord(record.entrySector, record.itemId,
                                             static_cast<uint32_t>(bytes.size())),
                                 out);
    if (rc != 0 && out->extents.empty()) return rc;
  }
  if (!found.hasData && out->extents.empty()) return kNoDataStream;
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

// The further extents of a stream whose attribute list places parts of it in other records.
int32_t CProfessionalNtfsRecovery::CollectExtensionExtents(const FoundFileRecord& record,
                                                           const uint8_t* base,
                                                           const NtfsFoundRecord& found,
                                                           const Placement& placement,
                                                           FileData* out) {
  std::vector<uint8_t> listValue;
  AttributeWalker walker(base, found.header.bytesInUse, found.header.firstAttributeOffset);
  AttributeRef attribute;
  while (walker.Next(&attribute)) {
    if (attribute.type != kNtfsAttrAttributeList) continue;
    if (!attribute.nonResident) {
      const uint8_t* value = nullptr;
      uint32_t length = 0;
      if (ResidentValue(attribute, &value, &length)) listValue.assign(value, value + length);
    } else {
      NonResidentInfo info;
      DataRunList runs;
      std::vector<Extent> extents;
      if (!ReadNonResidentInfo(attribute, &info) || info.realSize > kMaxAttributeListBytes ||
          !DecodeDataRuns(attribute, &runs) || !AppendExtents(runs, 0, &extents))
        return winerr::kFileCorrupt;
      FileData list;
      list.size = info.realSize;
      list.initializedSize = info.realSize;
      list.extents = extents;
      list.volumeStart = out->volumeStart;
      list.clusterBytes = out->clusterBytes;
      listValue.resize(info.realSize);
      const int32_t rc = ReadFileData(list, 0, listValue.data(), listValue.size());
      if (rc != 0) return rc;
    }
    break;
  }
  if (listValue.empty()) return kNoDataStream;

  std::set<uint64_t> done;
  for (const Extent& e : out->extents) done.insert(e.vcn);
  uint64_t lastSize = out->initializedSize;
  for (const AttributeListEntry& entry : ParseAttributeList(listValue.data(), listValue.size())) {
    if (entry.type != kNtfsAttrData || entry.nameLength != 0 ||
        entry.recordNumber == record.itemId || entry.recordNumber > UINT32_MAX)
      continue;
    if (done.count(entry.firstVcn) != 0) continue;
    uint64_t sector = 0;
    std::vector<uint8_t> ext;
    if (!LocateRecord(placement, static_cast<uint32_t>(entry.recordNumber), &sector) ||
        ReadRecordAt(sector, placement.recordBytes, &ext) != 0 ||
        !HasFileMagic(ext.data(), ext.size()))
      return winerr::kFileCorrupt;
    ApplyUpdateSequence(ext.data(), ext.size(), geometry_);
    FileRecordHeader header;
    if (!ParseFileRecordHeader(ext.data(), ext.size(), &header) ||
        header.baseRecord != record.itemId)
      return winerr::kFileCorrupt;
    AttributeWalker extWalker(ext.data(), header.bytesInUse, header.firstAttributeOffset);
    while (extWalker.Next(&attribute)) {
      NonResidentInfo info;
      if (attribute.type != kNtfsAttrData || attribute.nameLength != 0 ||
          !ReadNonResidentInfo(attribute, &info) || info.firstVcn != entry.firstVcn)
        continue;
      DataRunList runs;
      DecodeDataRuns(attribute, &runs);
      if (!AppendExtents(runs, info.firstVcn, &out->extents)) return winerr::kFileCorrupt;
      if (info.firstVcn == 0) lastSize = info.initializedSize;
      done.insert(entry.firstVcn);
      break;
    }
  }
  std::sort(out->extents.begin(), out->extents.end(),
            [](const Extent& a, const Extent& b) { return a.vcn < b.vcn; });
  if (out->initializedSize == 0) out->initializedSize = lastSize ? lastSize : out->size;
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
      const uint64_t first = file.volumeStart + volumeByte / sectorBytes_;
      const uint64_t skip = volumeByte % sectorBytes_;
      const uint64_t bytes = (skip + take + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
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

namespace {

struct CopyTarget {
  OutputFile* file = nullptr;
  uint8_t* buffer = nullptr;
  uint64_t capacity = 0;
  uint64_t copied = 0;
};

}  // namespace

// Streams a loaded file into an output file, reporting each piece's percent.
static int32_t CopyFile(CProfessionalNtfsRecovery* engine,
                        const CProfessionalNtfsRecovery::FileData& data, uint64_t total,
                        CopyTarget* target,
                        const std::function<int32_t(uint64_t, uint64_t)>& progress) {
  std::vector<uint8_t> piece(kCopyPieceBytes);
  uint64_t done = 0;
  while (done < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - done));
    int32_t rc = engine->ReadFileData(data, done, piece.data(), n);
    if (rc != 0) return rc;
    if (target->file) {
      rc = target->file->Write(piece.data(), n);
      if (rc != 0) return rc;
    } else {
      const uint64_t room = target->capacity - target->copied;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(room, n));
      if (take) std::memcpy(target->buffer + target->copied, piece.data(), take);
      target->copied += take;
    }
    done += n;
    rc = progress(done, total);
    if (rc != 0) return rc;
  }
  return winerr::kSuccess;
}

namespace {

using OpenOutput = std::function<int32_t(OutputFile*, std::string*)>;

// Loads the data first, so that a record that is no longer the file leaves no output file.
int32_t WriteFoundFile(CProfessionalNtfsRecovery* engine, const FoundFileRecord& record,
                       const OpenOutput& open, std::string path,
                       RecoverProgressCallback callback, void* context) {
  CProfessionalNtfsRecovery::FileData data;
  int32_t rc = engine->LoadFoundFile(record, &data);
  OutputFile file;
  if (rc == 0) rc = open(&file, &path);
  if (rc == 0) {
    CopyTarget target;
    target.file = &file;
    rc = CopyFile(engine, data, data.size, &target, [&](uint64_t done, uint64_t total) {
      if (callback == nullptr || done >= total) return 0;
      return callback(context, static_cast<int32_t>(done * 100 / total), 100, 0, path.c_str());
    });
    const int32_t closed = file.Close();
    if (rc == 0) rc = closed;
  }
  if (rc == CancelCode || callback == nullptr) return rc;
  const uint32_t error = rc > 0 ? static_cast<uint32_t>(rc) : 0;
  const int32_t answer = callback(context, 100, 100, error, path.c_str());
  return rc == 0 && answer != 0 ? answer : rc;
}

}  // namespace

int32_t CProfessionalNtfsRecovery::Recover(const FoundFileRecord* record,
                                           const std::string& destination,
                                           uint32_t separatorCount) {
  if (record == nullptr || destination.empty()) return winerr::kInvalidParameter;
  if (!record->isFolder) {
    const std::string path = SafeRecoveryDestination(destination, RecordName(*record));
    const std::string parent = ParentFolderOf(path);
    if (!parent.empty()) {
      const int32_t rc = CreateOutputFolder(parent);
      if (rc != 0) return rc;
    }
    return WriteFoundFile(
        this, *record,
        [](OutputFile* file, std::string* p) { return file->Open(*p, OutputFile::Mode::kTruncate); },
        path, recoverCallback_, callbackContext_);
  }

  // The folder's own name is made safe; the depth counts the separators of the path as built.
  const std::string safeDestination = SafeRecoveryDestination(destination, RecordName(*record));
  int32_t rc = CreateOutputFolder(safeDestination);
  if (rc != 0) return rc;
  struct Queued {
    FoundFileRecord record;
    std::string path;
    uint32_t depth;
  };
  const uint32_t separators = CountPathSeparators(destination);
  std::deque<Queued> queue;
  queue.push_back({*record, safeDestination, separators > separatorCount ? separators - separatorCount : 0});
  std::set<std::pair<uint32_t, uint32_t>> seen;  // each folder once, even in a damaged tree
  int32_t last = 0;
  while (!queue.empty()) {
    Queued current = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert({current.record.itemId, current.depth}).second) continue;
    RecordList children;
    if (GetFolderItems(&current.record, current.depth, &children) != 0) continue;
    for (const FoundFileRecord& child : children) {
      const std::string name = RecordName(child);
      if (child.isFolder) {
        std::string created;
        rc = CreateUniqueFolder(current.path, name, &created);
        if (rc == 0) queue.push_back({child, created, current.depth + 1});
      } else {
        // Names meeting in one folder get "(n)" names; no name leaves the folder.
        const std::string folder = current.path;
        rc = WriteFoundFile(
            this, child,
            [&folder, &name](OutputFile* file, std::string* p) {
              return CreateUniqueFile(folder, name, file, p);
            },
            JoinPath(folder, MakeSafeFileName(name)), recoverCallback_, callbackContext_);
      }
      if (rc == CancelCode) return CancelCode;
      last = rc;
    }
  }
  return last;
}

int32_t CProfessionalNtfsRecovery::Preview(const FoundFileRecord* record,
                                           std::string* extractedPath, uint8_t* buffer,
                                           uint32_t* length, PreviewProgressCallback callback,
                                           void* context) {
  const uint32_t capacity = length ? *length : 0;
  if (length) *length = 0;
  if (extractedPath) extractedPath->clear();
  if (record == nullptr || record->isFolder) return winerr::kInvalidParameter;
  FileData data;
  int32_t rc = LoadFoundFile(*record, &data);
  const auto progress = [&](uint64_t done, uint64_t total) {
    return callback ? callback(context, static_cast<int32_t>(done * 100 / total), 0) : 0;
  };
  std::string target;
  if (rc == 0) {
    const std::string name = RecordName(*record);
    const std::string ext = LowerExtension(name);
    const std::string folder = GetScanLogFolder();
    if (!ext.empty()) {
      if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) target = JoinPath(folder, MakeSafeFileName(name));
      if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext))
        target = JoinPath(folder, "tmp.avi");
      if (ExtensionInList(PICTURE_MASK, ext)) target = JoinPath(folder, "tmp.jpg");
    }
  }
  CopyTarget copy;
  if (rc == 0 && !target.empty()) {
    OutputFile file;
    rc = CreateScanLogFolder();
    if (rc == 0) {
      DeleteOutputFile(target);
      rc = file.Open(target, OutputFile::Mode::kTruncate);
    }
    if (rc == 0) {
      copy.file = &file;
      rc = CopyFile(this, data, data.size, &copy, progress);
      const int32_t closed = file.Close();
      if (rc == 0) rc = closed;
    }
    if (rc == 0 && extractedPath) *extractedPath = target;
    if (rc != 0) DeleteOutputFile(target);
  } else if (rc == 0) {
    if (buffer == nullptr && capacity > 0) {
      rc = winerr::kInvalidParameter;
    } else {
      copy.buffer = buffer;
      copy.capacity = capacity;
      rc = CopyFile(this, data, std::min<uint64_t>(data.size, capacity), &copy, progress);
    }
  }
  if (callback && rc > 0) callback(context, 100, rc);
  if (length) *length = static_cast<uint32_t>(copy.copied);
  return rc;
}
