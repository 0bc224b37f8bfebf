// Recovery and preview of the deep FAT engine's records. The FAT is not trusted, so a file's
// clusters are taken one after the other from its first cluster until its size is reached.
#include <algorithm>
#include <unordered_set>

#include "engine/store/extension_lists.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"

namespace {
constexpr uint32_t kMaxClusterBytes = 0x6400000;  // 100 MiB

// Splits a path at its last '/': the folder ("." when none) and the name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}
}  // namespace

int32_t CProfessionalFatRecovery::ReportRecover(int32_t percent, uint32_t error,
                                                const std::string& path) {
  if (recoverCallback_ == nullptr) return 0;
  return recoverCallback_(callbackContext_, percent, 100, error, path.c_str());
}

int32_t CProfessionalFatRecovery::CopyRecordData(
    const FoundFileRecord& record, uint64_t total,
    const std::function<int32_t(const uint8_t*, size_t)>& sink,
    const std::function<int32_t(uint64_t)>& report) {
  const uint32_t bps = static_cast<uint32_t>(bytesPerSector_);
  // The cluster size comes from a stored record: it must be whole sectors.
  if (record.clusterBytes == 0 || record.clusterBytes % bps != 0)
    return winerr::kInvalidParameter;
  if (record.clusterBytes > kMaxClusterBytes) return winerr::kWriteFault;
  if (total == 0) return 0;
  // Cluster 0 and 1 hold no file data (cluster 0 is the 16-bit FAT root directory).
  if (record.itemId < 2) return winerr::kReadFault;
  const uint64_t spc = record.clusterBytes / bps;
  const uint64_t data = record.partitionStartSector + record.dataStartSector;
  std::vector<uint8_t> buffer(record.clusterBytes);
  uint64_t done = 0;
  for (uint64_t c = record.itemId; done < total; ++c) {
    const uint64_t sector = data + (c - 2) * spc;
    // Running off the volume ends the file short; nothing else is put in its place.
    if (!SectorInVolume(sector)) return winerr::kReadFault;
    std::vector<uint8_t> got;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(record.clusterBytes, total - done));
    const int32_t rc = ReadVolume(sector, want, &got);
    if (got.empty()) return rc != 0 ? rc : winerr::kReadFault;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), total - done));
    const int32_t written = sink(got.data(), n);
    if (written != 0) return written;
    done += n;
    const int32_t answer = report(done);
    if (answer != 0) return answer;
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t CProfessionalFatRecovery::WriteRecoveredFile(const FoundFileRecord* record,
                                                     const std::string& folder,
                                                     std::string* createdPath) {
  if (record == nullptr) {
    ReportRecover(100, winerr::kInvalidParameter, folder);
    return winerr::kInvalidParameter;
  }
  const std::string name = RecordName(*record);
  if (record->isFolder) {
    const int32_t rc = CreateUniqueFolder(folder, name, createdPath);
    if (rc != 0) ReportRecover(100, static_cast<uint32_t>(rc), JoinPath(folder, name));
    return rc;
  }
  OutputFile file;
  int32_t result = CreateUniqueFile(folder, name, &file, createdPath);
  if (result != 0) {
    ReportRecover(100, static_cast<uint32_t>(result), JoinPath(folder, name));
    return result;
  }
  const std::string& path = *createdPath;
  const uint64_t total = record->size;
  if (total == 0) {
    result = file.Close();
    const int32_t answer = ReportRecover(100, static_cast<uint32_t>(result), path);
    return result != 0 ? result : answer;
  }
  result = CopyRecordData(
      *record, total, [&](const uint8_t* bytes, size_t n) { return file.Write(bytes, n); },
      [&](uint64_t done) {
        return ReportRecover(static_cast<int32_t>(done * 100 / total), 0, path);
      });
  const int32_t closed = file.Close();
  if (result == 0) result = closed;
  if (result > 0) ReportRecover(100, static_cast<uint32_t>(result), path);
  return result;
}

int32_t CProfessionalFatRecovery::Recover(const FoundFileRecord* record,
                                          const std::string& destination,
                                          uint32_t separatorCount) {
  if (record == nullptr) return winerr::kInvalidParameter;
  recoverQueue_.clear();
  if (!record->isFolder) {
    // The destination is the file's path; its name is made safe and unique in its folder.
    const std::string name = RecordName(*record);
    std::string folder;
    std::string fileName;
    SplitPath(destination, &folder, &fileName);
    // A name from the disk that holds '/' must not move the file into another folder.
    const std::string suffix = "/" + name;
    if (destination.size() > suffix.size() &&
        destination.compare(destination.size() - suffix.size(), suffix.size(), suffix) == 0) {
      folder = destination.substr(0, destination.size() - suffix.size());
      fileName = name;
    }
    const int32_t rc = CreateOutputFolder(folder);
    if (rc != 0) return rc;
    FoundFileRecord named = *record;
    SetRecordName(&named, fileName);
    std::string created;
    return WriteRecoveredFile(&named, folder, &created);
  }

  // The folder's own name is made safe; the depth counts the separators of the path as built.
  const std::string safeDestination = SafeRecoveryDestination(destination, RecordName(*record));
  const int32_t rc = CreateOutputFolder(safeDestination);
  if (rc != 0) return rc;
  const uint32_t separators = CountPathSeparators(destination);
  const uint32_t firstDepth = separators > separatorCount ? separators - separatorCount : 0;
  recoverQueue_.push_back(RecoverItem{*record, safeDestination, firstDepth});
  currentPath_ = safeDestination;
  // A folder tree read from a damaged disk may hold cycles: every folder is recovered once.
  std::unordered_set<uint32_t> seen{record->itemId};
  int32_t result = 0;
  while (!recoverQueue_.empty()) {
    const RecoverItem item = recoverQueue_.front();
    recoverQueue_.pop_front();
    currentPath_ = item.folderPath;
    RecordList children;
    if (GetFolderItems(&item.record, item.depth, &children) != 0) continue;
    for (const FoundFileRecord& child : children) {
      const uint32_t childId = child.itemId;  // the record is packed: no reference into it
      if (child.isFolder && !seen.insert(childId).second) continue;
      std::string created;
      const int32_t r = WriteRecoveredFile(&child, currentPath_, &created);
      if (r == CancelCode) return CancelCode;
      if (r != 0) {
        result = r;
        // Nothing more fits once the disk is full.
        if (r == winerr::kDiskFull) return r;
        continue;
      }
      if (child.isFolder) recoverQueue_.push_back(RecoverItem{child, created, item.depth + 1});
    }
  }
  return result;
}

int32_t CProfessionalFatRecovery::Preview(const FoundFileRecord* record,
                                          std::string* extractedPath, uint8_t* buffer,
                                          uint32_t* length, PreviewProgressCallback callback,
                                          void* context) {
  if (record == nullptr) return winerr::kInvalidParameter;
  const std::string name = RecordName(*record);
  const std::string extension = LowerExtension(name);
  std::string fileName;
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, extension)) fileName = MakeSafeFileName(name);
  if (ExtensionInList(AUDIO_MASK, extension) || ExtensionInList(VIDEO_MASK, extension))
    fileName = "tmp.avi";
  else if (ExtensionInList(PICTURE_MASK, extension))
    fileName = "tmp.jpg";

  auto report = [&](int32_t percent, int32_t error) {
    return callback != nullptr ? callback(context, percent, error) : 0;
  };
  if (record->clusterBytes > kMaxClusterBytes) return winerr::kWriteFault;
  OutputFile file;
  std::string path;
  if (!fileName.empty()) {
    int32_t rc = CreateScanLogFolder();
    if (rc != 0) return rc;
    path = GetScanLogFolder() + "/" + fileName;
    DeleteOutputFile(path);
    rc = file.Open(path, OutputFile::Mode::kTruncate);
    if (rc != 0) return rc;
    if (extractedPath) *extractedPath = path;
  } else if (buffer == nullptr || length == nullptr) {
    return winerr::kInvalidParameter;
  }

  const uint64_t total = file.IsOpen() ? record->size
                                       : std::min<uint64_t>(uint64_t{record->size}, *length);
  uint32_t copied = 0;
  int32_t result = 0;
  if (total == 0) {
    result = report(100, 0);
  } else {
    result = CopyRecordData(
        *record, total,
        [&](const uint8_t* bytes, size_t n) -> int32_t {
          if (file.IsOpen()) return file.Write(bytes, n);
          std::copy(bytes, bytes + n, buffer + copied);
          copied += static_cast<uint32_t>(n);
          return 0;
        },
        [&](uint64_t done) { return report(static_cast<int32_t>(done * 100 / total), 0); });
    if (result > 0) report(100, result);
  }
  if (file.IsOpen()) {
    const int32_t closed = file.Close();
    if (result == 0) result = closed;
    if (result != 0) DeleteOutputFile(path);
  }
  if (length) *length = path.empty() ? copied : 0;
  return result;
}
