// Recovery, preview and the free-space map of the quick FAT engine.
#include <algorithm>
#include <cstring>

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

int32_t CFastFatRecovery::Recover(const FoundFileRecord* record, const std::string& destination,
                                  uint32_t separatorCount) {
  return RecoverFoundItem(this, this, record, destination, separatorCount, recoverCallback_,
                          callbackContext_);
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
    const int32_t rc = file.Open(outPath, OutputFile::Mode::kReplace);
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
  RecoveryPlan plan;
  if (total == 0) {
    result = report(100, 0);
  } else if ((result = PlanRecovery(*record, &plan)) == 0) {
    result = StreamRecoveryPlan(this, plan, total, [&](const uint8_t* data, size_t n, uint64_t done) {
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
