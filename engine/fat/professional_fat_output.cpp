// Recovery and preview of the deep FAT engine's records. The FAT is not trusted, so a file's
// clusters are taken one after the other from its first cluster until its size is reached.
#include <algorithm>

#include "engine/store/extension_lists.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"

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

int32_t CProfessionalFatRecovery::Recover(const FoundFileRecord* record,
                                          const std::string& destination,
                                          uint32_t separatorCount) {
  return RecoverFoundItem(this, this, record, destination, separatorCount, recoverCallback_,
                          callbackContext_);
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
    rc = file.Open(path, OutputFile::Mode::kReplace);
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
    RecoveryPlan plan;
    result = PlanRecovery(*record, &plan);
    if (result == 0)
      result = StreamRecoveryPlan(this, plan, total, [&](const uint8_t* bytes, size_t n, uint64_t done) {
        if (file.IsOpen()) {
          const int32_t written = file.Write(bytes, n);
          if (written != 0) return written;
        } else {
          std::copy(bytes, bytes + n, buffer + copied);
          copied += static_cast<uint32_t>(n);
        }
        return report(static_cast<int32_t>(done * 100 / total), 0);
      });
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
