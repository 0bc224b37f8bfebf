// Recovery, preview and the free-space map of the quick FAT engine.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "engine/store/extension_lists.h"
#include "engine/core/free_extent_units.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

constexpr uint32_t kMaxClusterBytes = 0x6400000;  // 100 MiB
constexpr size_t kMaxPreviewPathChars = 260;
constexpr uint32_t kRunBytes = 4u << 20;

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t EnsureFolder(const std::string& folder) {
  if (OutputFolderExists(folder)) return winerr::kSuccess;
  const int32_t rc = CreateOutputFolder(folder);
  return rc == winerr::kFileExists || rc == winerr::kAlreadyExists ? winerr::kSuccess : rc;
}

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
    if (ReadFatEntry(c, &v) != 0) continue;  // unreadable: left free, so the sweep looks at it
    if (layout_.kind == FatKind::kFat32) v &= 0x0FFFFFFF;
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

// ---------------------------------------------------------------- reading a record's data

int32_t CFastFatRecovery::ReportRecover(int32_t percent, uint32_t error, const std::string& path) {
  if (recoverCallback_ == nullptr) return 0;
  return recoverCallback_(callbackContext_, percent, 100, error, path.c_str());
}

// Hands the record's data to `sink`, at most `total` bytes, a run of adjacent clusters at a time
// (one request of up to kRunBytes: a cluster per request costs a system call per 4 KiB). The
// first cluster is the record's itemId; a live file follows its FAT chain, a deleted file (whose
// entries are free) goes on while the next cluster is free. A chain that ends, leaves the data
// area or comes back to a cluster it passed before stops with kFileCorrupt: the rest of the
// file is never filled from anywhere else.
int32_t CFastFatRecovery::CopyRecordData(
    const FoundFileRecord& record, uint64_t total,
    const std::function<int32_t(const uint8_t*, size_t, uint64_t)>& sink) {
  const uint32_t bps = layout_.bytesPerSector;
  if (record.clusterBytes > kMaxClusterBytes) return winerr::kWriteFault;
  if (record.clusterBytes < bps || record.clusterBytes % bps != 0) return winerr::kFileCorrupt;
  const uint32_t spc = record.clusterBytes / bps;
  const uint32_t runLimit = std::max<uint32_t>(1, kRunBytes / record.clusterBytes);
  std::vector<uint8_t> buffer;
  std::unordered_set<uint32_t> passed;
  uint32_t cluster = record.itemId;
  uint64_t done = 0;
  while (done < total) {
    if (!IsDataCluster(cluster) || !passed.insert(cluster).second) return winerr::kFileCorrupt;
    // The run goes on while the chain's next cluster is the adjacent one and bytes are wanted.
    uint32_t run = 1;
    uint32_t next = 0;
    bool nextKnown = false;
    while (run < runLimit && static_cast<uint64_t>(run) * record.clusterBytes < total - done) {
      next = NextClusterInChain(cluster + run - 1);
      nextKnown = true;
      if (next != cluster + run || !IsDataCluster(next) || !passed.insert(next).second) break;
      nextKnown = false;
      ++run;
    }
    try {
      if (buffer.size() < static_cast<size_t>(run) * record.clusterBytes)
        buffer.resize(static_cast<size_t>(run) * record.clusterBytes);
    } catch (const std::bad_alloc&) {
      return winerr::kNotEnoughMemory;
    }
    const uint64_t relative = static_cast<uint64_t>(cluster - 2) * spc + record.dataStartSector;
    uint32_t got = 0;
    const int32_t rc = ReadRecordSectors(record, relative, spc * run, buffer.data(), &got);
    if (got == 0) return rc != 0 ? rc : winerr::kReadFault;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(got) * bps, total - done));
    // The next run most likely follows this one (or starts where the chain said): it is asked
    // for now, so that it arrives while this one is written out.
    if (rc == 0 && done + n < total) {
      const uint32_t ahead = nextKnown ? next : cluster + run;
      if (IsDataCluster(ahead))
        WillReadRecordSectors(record, static_cast<uint64_t>(ahead - 2) * spc + record.dataStartSector,
                              std::min<uint64_t>(total - done - n, kRunBytes));
    }
    const int32_t answer = sink(buffer.data(), n, done + n);
    done += n;
    if (answer != 0) return answer;
    if (rc != 0 && done < total) return rc;  // the run arrived only in part
    if (done < total) cluster = nextKnown ? next : NextClusterInChain(cluster + run - 1);
  }
  return winerr::kSuccess;
}

// Writes one record: a folder is created (under a unique name when `folder` is given) and
// queued; a file is created new in `folder` under its own safe, unique name, or at `path` when
// no folder is given (truncating what is there).
int32_t CFastFatRecovery::WriteRecoveredFile(const FoundFileRecord* record, const std::string& path,
                                             const std::string& folder) {
  if (record == nullptr) {
    ReportRecover(100, winerr::kInvalidParameter, path);
    return winerr::kInvalidParameter;
  }
  const std::string name = RecordName(*record);
  if (record->isFolder) {
    std::string created = path;
    int32_t rc = folder.empty() ? EnsureFolder(path) : CreateUniqueFolder(folder, name, &created);
    if (rc != 0) {
      ReportRecover(100, static_cast<uint32_t>(rc), created);
      return rc;
    }
    recoverQueue_.push_back({*record, created, recoverQueueDepth_ + 1});
    return winerr::kSuccess;
  }

  OutputFile file;
  std::string target = path;
  int32_t result = folder.empty() ? file.Open(path, OutputFile::Mode::kTruncate)
                                  : CreateUniqueFile(folder, name, &file, &target);
  if (result == 0 && record->clusterBytes > kMaxClusterBytes) result = winerr::kWriteFault;
  if (result == 0 && record->size == 0) {
    const int32_t closed = file.Close();
    if (closed != 0) {
      ReportRecover(100, static_cast<uint32_t>(closed), target);
      return closed;
    }
    ReportRecover(100, 0, target);
    return winerr::kSuccess;
  }
  if (result == 0) {
    const uint64_t total = record->size;
    result = CopyRecordData(*record, total, [&](const uint8_t* data, size_t n, uint64_t done) {
      // A failed write ends the file: going on would shift the rest of its data.
      const int32_t written = file.Write(data, n);
      if (written != 0) return written;
      const int32_t answer = ReportRecover(static_cast<int32_t>(done * 100 / total), 0, target);
      return answer;
    });
    const int32_t closed = file.Close();
    if (result == 0) result = closed;
  }
  if (result > 0) ReportRecover(100, static_cast<uint32_t>(result), target);
  return result;
}

int32_t CFastFatRecovery::Recover(const FoundFileRecord* record, const std::string& requested,
                                  uint32_t separatorCount) {
  if (record == nullptr) return winerr::kInvalidParameter;
  const std::string destination = SafeRecoveryDestination(requested, RecordName(*record));
  if (!record->isFolder) {
    const int32_t rc = EnsureFolder(ParentFolder(destination));
    if (rc != 0) return rc;
    return WriteRecoveredFile(record, destination, std::string());
  }
  int32_t rc = EnsureFolder(destination);
  if (rc != 0) return rc;
  // The caller counted the separators of the path it built.
  const uint32_t separators = CountPathSeparators(requested);
  recoverQueue_.clear();
  recoverQueue_.push_back({*record, destination, separators >= separatorCount ? separators - separatorCount : 0});
  // Each folder key is recovered once, so relations that loop cannot keep the queue going.
  std::set<uint64_t> recovered;
  int32_t result = winerr::kSuccess;
  while (!recoverQueue_.empty()) {
    const RecoverItem item = recoverQueue_.front();
    recoverQueue_.pop_front();
    if (!recovered.insert(MakeRelationKey(item.depth, item.record.itemId)).second) continue;
    RecordList children;
    if (GetFolderItems(&item.record, item.depth, &children) != 0) continue;
    recoverQueueDepth_ = item.depth;
    for (const FoundFileRecord& child : children) {
      const int32_t childResult = WriteRecoveredFile(&child, std::string(), item.folderPath);
      if (childResult == CancelCode) return CancelCode;
      if (childResult == winerr::kDiskFull) return childResult;  // nothing more can be written
      if (childResult != 0) result = childResult;
    }
  }
  return result;
}

// ---------------------------------------------------------------- preview

int32_t CFastFatRecovery::Preview(const FoundFileRecord* record, std::string* extractedPath, uint8_t* buffer,
                                  uint32_t* length, PreviewProgressCallback callback, void* context) {
  if (record == nullptr || length == nullptr) return winerr::kInvalidParameter;
  auto report = [&](int32_t percent, int32_t error) {
    return callback == nullptr ? 0 : callback(context, percent, error);
  };
  const std::string name = RecordName(*record);
  const std::string ext = LowerExtension(name);
  std::string fileName;
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext))
    fileName = "tmp.avi";
  else if (ExtensionInList(PICTURE_MASK, ext))
    fileName = "tmp.jpg";
  else if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext))
    fileName = MakeSafeFileName(name);
  std::string outPath;
  if (!fileName.empty()) {
    const int32_t rc = CreateScanLogFolder();
    if (rc != 0) return rc;
    outPath = JoinPath(GetScanLogFolder(), fileName);
    if (outPath.size() >= kMaxPreviewPathChars) outPath.clear();
  }
  OutputFile file;
  if (!outPath.empty()) {
    if (extractedPath) *extractedPath = outPath;
    DeleteOutputFile(outPath);
    const int32_t rc = file.Open(outPath, OutputFile::Mode::kTruncate);
    if (rc != 0) return rc;
  } else if (buffer == nullptr && *length != 0) {
    return winerr::kInvalidParameter;
  }
  if (record->clusterBytes > kMaxClusterBytes) {
    file.Close();
    if (!outPath.empty()) DeleteOutputFile(outPath);
    return winerr::kWriteFault;
  }
  const bool toFile = file.IsOpen();
  const uint64_t size = record->size;
  const uint64_t total = toFile ? size : std::min<uint64_t>(size, *length);
  uint64_t copied = 0;
  int32_t result = winerr::kSuccess;
  if (total == 0) {
    result = report(100, 0);
  } else {
    result = CopyRecordData(*record, total, [&](const uint8_t* data, size_t n, uint64_t done) {
      if (toFile) {
        const int32_t written = file.Write(data, n);
        if (written != 0) return written;
      } else {
        std::memcpy(buffer + copied, data, n);
        copied += n;
      }
      return report(static_cast<int32_t>(done * 100 / total), 0);
    });
  }
  if (result > 0) report(100, result);
  const int32_t closed = file.Close();
  if (result == 0) result = closed;
  if (result != 0 && toFile) DeleteOutputFile(outPath);
  *length = toFile ? 0 : static_cast<uint32_t>(copied);
  return result;
}
