#include "engine/ntfs/fast_ntfs_recovery.h"

#include <chrono>
#include <cstdio>

#include "engine/carving/carve_context.h"
#include "engine/carving/file_type_table.h"
#include "engine/core/free_extent_units.h"
#include "engine/ntfs/ntfs_compressed_stream.h"
#include "platform/win_error.h"

namespace {

constexpr uint32_t kChunkRecords = 1024;
constexpr int64_t kEstimateIntervalMs = 5000;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string LostFolderName(uint32_t number) { return "LostFolder" + std::to_string(number); }

// Whether the content check knows a signature for this extension: without one a file passes
// unread, so its first sector is not worth a seek (the row lookup remembers its answers).
bool HasSignatureFor(const std::string& extension) {
  return FindRowByExtension(extension.c_str()) >= 0;
}

// The chained runs with their clusters counted from cluster 0; cut where a cluster number
// leaves the volume's range.
std::vector<NtfsStreamExtent> StreamExtents(const DataRunList& runs) {
  std::vector<NtfsStreamExtent> out;
  AppendStreamExtents(runs, 0, &out);
  return out;
}

}  // namespace

int32_t CFastNtfsRecovery::OpenVolume(const OpenedSource& source) {
  if (source.handleResult != 0) return source.handleResult;
  const uint32_t sectorBytes = source.unitBytes;
  driveLetter_ = source.driveLetter;
  sourceSectorBytes_ = sectorBytes;
  const int32_t rc = volume_.Open(&disk_, source.startSector, sectorBytes, source.sectorCount);
  if (source.image) {
    if (rc != 0) return rc;  // no sector size to count in
    // The image's sectors in the volume's own sector size.
    sectorCount_ = source.sectorCount * sectorBytes / volume_.bytesPerSector();
    return 0;
  }
  // The partition's sectors in the volume's own sector size.
  sectorCount_ = volume_.bytesPerSector() >= sectorBytes
                     ? source.sectorCount / (volume_.bytesPerSector() / sectorBytes)
                     : source.sectorCount;
  return rc;
}

int32_t CFastNtfsRecovery::Scan(const char* savedRecordFile) {
  pendingParents_.clear();
  pendingSet_.clear();
  folders_.clear();
  listedSequence_.clear();
  firstSectors_ = std::make_unique<FirstSectorChecks>(&disk_, volume_.readUnit(), volume_.bytesPerSector());
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  if (listCallback_) store_->SetListProgressCallback(listCallback_, listContext_);
  if (savedRecordFile != nullptr) return store_->Open(savedRecordFile);
  const int32_t rc = store_->OpenNew(
      MakeRecordFileName(kQuickScanPrefix, static_cast<int64_t>(volume_.partitionStart())));
  if (rc != 0) return rc;
  const int32_t result = ScanMft();
  const int32_t flushed = store_->Flush();
  return result != 0 ? result : flushed;
}

int32_t CFastNtfsRecovery::ReportScan(int32_t percent, int32_t remainingSeconds) {
  if (scanCallback_ == nullptr) return 0;
  return scanCallback_(callbackContext_, percent, scale_, remainingSeconds, 0, 0, 0, 0);
}

int32_t CFastNtfsRecovery::ScanMft() {
  // Without a readable $MFT nothing can be listed: say so rather than report an empty volume,
  // so that the user (and the deep scan) knows the structures are damaged.
  if (volume_.mftRuns().empty()) return winerr::kFileCorrupt;
  const uint64_t total = volume_.MftRecordCount();
  const uint64_t start = NowMs();
  uint64_t lastEstimate = start;
  int32_t remaining = -1;
  // No larger than the $MFT: a small volume's scan touches no more memory than it reads.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kChunkRecords, total)) * volume_.recordBytes());
  for (uint64_t first = 0; first < total; first += kChunkRecords) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunkRecords, total - first));
    ProcessMftChunk(first, count, chunk.data());
    const uint64_t done = first + count;
    const uint64_t now = NowMs();
    if (scale_ == 100 && now - lastEstimate >= kEstimateIntervalMs && now > start) {
      const double perMs = static_cast<double>(done) / static_cast<double>(now - start);
      remaining = static_cast<int32_t>(static_cast<double>(total - done) / perMs / 1000.0);
      lastEstimate = now;
    }
    const int32_t answer = ReportScan(static_cast<int32_t>(done * 100 / total), remaining);
    if (answer != 0) {
      CheckPendingFirstClusters();
      return answer;
    }
  }
  CheckPendingFirstClusters();
  // Folder pass: every folder met on the way up, including those it adds itself.
  for (size_t i = 0; i < pendingParents_.size(); ++i) AddFolder(pendingParents_[i]);
  return ReportScan(100, remaining);
}

void CFastNtfsRecovery::ProcessMftChunk(uint64_t firstRecord, uint32_t count, uint8_t* buffer) {
  const uint32_t recordBytes = volume_.recordBytes();
  if (volume_.ReadMftRecords(firstRecord, count, buffer) == 0) {
    for (uint32_t i = 0; i < count; ++i)
      ListDeletedRecord(firstRecord + i, buffer + static_cast<size_t>(i) * recordBytes);
    return;
  }
  // A bad sector in the chunk costs only the records that lie on it.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* record = buffer + static_cast<size_t>(i) * recordBytes;
    if (volume_.ReadMftRecords(firstRecord + i, 1, record) == 0)
      ListDeletedRecord(firstRecord + i, record);
  }
}

void CFastNtfsRecovery::ListDeletedRecord(uint64_t number, uint8_t* record) {
  const uint32_t size = volume_.recordBytes();
  if (number <= kNtfsLastSystemRecord || number > UINT32_MAX || !HasFileMagic(record, size)) return;
  FileRecordHeader header;
  if (ApplyUpdateSequence(record, size, volume_.geometry()) != 0 ||
      !ParseFileRecordHeader(record, size, &header))
    return;
  // Deleted files only; extension records are listed through their base record.
  if (header.InUse() || header.IsDirectory() || header.baseRecord != 0) return;
  if (header.hasRecordNumber && header.recordNumber != number) return;
  NtfsFileInfo info;
  if (!volume_.ParseFile(number, record, size, &info) || !info.hasName) return;
  // The volume's own files are nothing a user lost, and cannot be copied out.
  if (info.name.parentRecord == kNtfsRecordExtend) return;
  FoundFileRecord* slot = store_->NextRecordSlot();
  if (slot == nullptr) return;
  FillFromFile(slot, number, info, false);
  const uint32_t parent = info.name.parentRecord;
  const uint32_t depth = ResolveParent(parent);
  const int32_t check = CheckFirstCluster(*slot, info);
  if (check >= 0) slot->contentCheck = static_cast<uint8_t>(check);
  listedSequence_[static_cast<uint32_t>(number)] = header.sequenceNumber;
  store_->AddRelation(MakeRelationKey(depth, parent), slot->recordIndex, slot->itemId, nullptr);
}

void CFastNtfsRecovery::FillFromFile(FoundFileRecord* out, uint64_t number,
                                     const NtfsFileInfo& info, bool isFolder) {
  out->driveLetter = driveLetter_;
  out->engineKind = kEngineQuickNtfs;
  out->isFolder = isFolder ? 1 : 0;
  out->contentCheck = 1;
  out->itemId = static_cast<uint32_t>(number);
  out->clusterBytes = static_cast<uint32_t>(volume_.clusterBytes());
  out->created = info.name.created;
  out->lastWrite = info.name.lastWrite;
  out->lastAccess = info.name.lastAccess;
  // The name's size is often 0 (it is updated only with the index); $DATA tells the truth.
  out->size = info.hasData ? info.dataSize : info.name.realSize;
  uint64_t sector = 0;
  if (volume_.RecordSector(number, &sector)) out->entrySector = sector;
  out->partitionStartSector = volume_.partitionStart();
  SetRecordName(out, info.name.name);
}

void CFastNtfsRecovery::AddPendingParent(uint32_t number) {
  if (pendingSet_.insert(number).second) pendingParents_.push_back(number);
}

bool CFastNtfsRecovery::ReadFolderLink(uint32_t number, uint32_t* parent) {
  std::vector<uint8_t> record;
  if (volume_.ReadRecord(number, &record) != 0) return false;
  NtfsFileInfo info;
  if (!volume_.ParseFile(number, record.data(), record.size(), &info) ||
      !info.header.IsDirectory() || info.header.baseRecord != 0 || !info.hasName)
    return false;
  *parent = info.name.parentRecord;
  return true;
}

// The depth of the parent's children: 0 for the root, one more per folder up to the root. Each
// folder is read once for all files below it; a chain that breaks (an unreadable record, one that
// is not a folder, or a loop) ends at a lost folder in the root, whose children are at depth 1.
uint32_t CFastNtfsRecovery::ResolveParent(uint32_t parent) {
  if (parent == kNtfsRecordRoot) return 0;
  if (auto it = folders_.find(parent); it != folders_.end()) return it->second.depth;
  std::vector<std::pair<uint32_t, uint32_t>> chain;  // (folder, its parent)
  std::unordered_set<uint32_t> onChain;
  uint32_t current = parent;
  uint32_t depth = 0;
  while (true) {
    if (current == kNtfsRecordRoot) break;
    if (auto it = folders_.find(current); it != folders_.end()) {
      depth = it->second.depth;
      break;
    }
    uint32_t up = 0;
    const bool loop = onChain.count(current) != 0;
    if (!loop) {
      onChain.insert(current);
      AddPendingParent(current);
    }
    if (loop || !ReadFolderLink(current, &up)) {
      // The loop is cut at the folder that closes it.
      const uint32_t lost = loop ? chain.back().first : current;
      if (loop) chain.pop_back();
      folders_[lost] = FolderState{1, 0, true};
      depth = 1;
      break;
    }
    chain.emplace_back(current, up);
    current = up;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ++depth;
    folders_[chain[i].first] = FolderState{depth, chain[i].second, false};
  }
  return folders_[parent].depth;
}

void CFastNtfsRecovery::AddFolder(uint32_t number) {
  const auto it = folders_.find(number);
  if (it == folders_.end() || it->second.lost) return AddLostFolder(number);
  std::vector<uint8_t> record;
  NtfsFileInfo info;
  if (volume_.ReadRecord(number, &record) != 0 ||
      !volume_.ParseFile(number, record.data(), record.size(), &info) || !info.hasName ||
      !info.header.IsDirectory())
    return AddLostFolder(number);
  const uint32_t parent = it->second.parent;
  FoundFileRecord* slot = store_->NextRecordSlot();
  if (slot == nullptr) return;
  FillFromFile(slot, number, info, true);
  const std::string name = RecordName(*slot);
  store_->AddRelation(MakeRelationKey(ResolveParent(parent), parent), slot->recordIndex,
                      slot->itemId, name.c_str());
}

void CFastNtfsRecovery::AddLostFolder(uint32_t number) {
  FoundFileRecord* slot = NewRecord(kEngineQuickNtfs, true, 1);
  if (slot == nullptr) return;
  slot->itemId = number;
  slot->clusterBytes = kClusterBytesNone;
  const std::string name = LostFolderName(number);
  SetRecordName(slot, name);
  store_->AddRelation(MakeRelationKey(0, kNtfsRecordRoot), slot->recordIndex, number,
                      name.c_str());
}

int32_t CFastNtfsRecovery::CheckFirstCluster(const FoundFileRecord& record,
                                             const NtfsFileInfo& info) {
  std::string ext;
  const std::string name = RecordName(record);
  const bool hasExtension = GetExtension(name, &ext);
  if (info.dataResident) {
    if (info.residentData.empty()) return 0;
    if (!hasExtension) return 1;
    return static_cast<int32_t>(CheckSignatureByExtension(
        info.residentData.data(), static_cast<int32_t>(info.residentData.size()), ext.c_str(),
        &disk_, static_cast<int32_t>(volume_.bytesPerSector()), 0));
  }
  // The first cluster of the data; a file starting with a hole cannot be told, nor can a
  // compressed one (its clusters hold compressed chunks).
  if (!hasExtension || info.runs.empty() || info.runs[0].sparse || info.initializedSize == 0 ||
      (info.dataFlags & kNtfsAttrCompressionMask) != 0 || !HasSignatureFor(ext))
    return 1;
  // One sector per file, scattered over the volume: read later, all in position order.
  const uint64_t volumeByte = static_cast<uint64_t>(info.runs[0].lcnOffset) * volume_.clusterBytes();
  firstSectors_->Add(record.recordIndex, volume_.partitionByteStart() + volumeByte, std::move(ext));
  return -1;
}

void CFastNtfsRecovery::CheckPendingFirstClusters() {
  const uint32_t bytesPerSector = volume_.bytesPerSector();
  firstSectors_->Run(
      [&](const FirstSectorChecks::Pending& p, const uint8_t* sector) {
        const uint64_t volumeByte = p.diskByte - volume_.partitionByteStart();
        const uint64_t absolute = volume_.partitionStart() + volumeByte / bytesPerSector;
        return CheckSignatureByExtension(sector, static_cast<int32_t>(bytesPerSector),
                                         p.extension.c_str(), &disk_,
                                         static_cast<int32_t>(bytesPerSector), absolute);
      },
      store_.get());
}

int32_t CFastNtfsRecovery::BuildAllocationBitmap() {
  if (!volume_.IsOpen()) return winerr::kInvalidHandle;
  return volume_.LoadBitmap();
}

int32_t CFastNtfsRecovery::GetNextFreeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) {
  if (sectorPosition == nullptr || extentSectors == nullptr) return winerr::kInvalidParameter;
  FreeExtentInSourceSectors(volume_.bytesPerSector() / sourceSectorBytes_, sectorPosition,
                            extentSectors, [this](uint64_t* position, uint64_t* length) {
                              volume_.NextFreeExtent(sectorCount_, position, length);
                            });
  return kFreeExtentAnswered;
}

int32_t CFastNtfsRecovery::LoadFoundFile(const FoundFileRecord& record, NtfsFileInfo* info) {
  if (!volume_.IsOpen()) return winerr::kInvalidHandle;
  std::vector<uint8_t> bytes;
  int32_t rc = volume_.ReadRecord(record.itemId, &bytes);
  if (rc < 0) return winerr::kFileNotFound;
  if (rc != 0) return rc;
  if (!volume_.ParseFile(record.itemId, bytes.data(), bytes.size(), info) || !info->hasName)
    return winerr::kFileNotFound;
  // Still the deleted file that was listed: not in use again, the same sequence number as at the
  // scan (when this run made it), and the same name and creation time.
  const auto seq = listedSequence_.find(record.itemId);
  if (info->header.InUse() || info->header.baseRecord != 0 ||
      (seq != listedSequence_.end() && seq->second != info->header.sequenceNumber))
    return winerr::kFileNotFound;
  FoundFileRecord probe;
  ClearRecord(&probe);
  SetRecordName(&probe, info->name.name);
  if (RecordName(probe) != RecordName(record) || info->name.created != record.created)
    return winerr::kFileNotFound;
  // Extents the attribute list names but that cannot be found: no bytes rather than wrong ones.
  if (info->dataError != 0) return info->dataError;
  if (!info->hasData) {  // no unnamed stream: an empty file
    info->dataResident = true;
    info->residentData.clear();
    info->dataSize = info->initializedSize = 0;
  }
  // The stream's clusters hold all of its data, the zeros past the initialized size included:
  // a size beyond them (a damaged record says 2^63) would be written out as endless zeros.
  uint64_t mapped = 0;
  if (!info->dataResident &&
      !__builtin_mul_overflow(RunListClusters(info->runs), volume_.clusterBytes(), &mapped) &&
      info->dataSize > mapped)
    return winerr::kFileCorrupt;
  return winerr::kSuccess;
}

// The stream's runs up to its initialized size, zeros after it.
int32_t CFastNtfsRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  NtfsFileInfo info;
  const int32_t rc = LoadFoundFile(record, &info);
  if (rc != 0) return rc;
  if (info.dataResident) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(info.dataSize, info.residentData.size()));
    plan->AddBytes(info.residentData.data(), n);
    plan->SetLength(n);
    return winerr::kSuccess;
  }
  plan->SetLength(info.dataSize);
  plan->EndWith(winerr::kReadFault);  // the runs end before the data
  const uint64_t fromDisk = std::min(info.initializedSize, info.dataSize);
  const uint64_t clusterBytes = volume_.clusterBytes();
  if ((info.dataFlags & kNtfsAttrCompressionMask) != 0) {
    const int32_t planned = PlanCompressedStream(
        StreamExtents(info.runs), clusterBytes, {info.dataFlags, info.compressionUnit},
        volume_.partitionByteStart(), fromDisk, plan);
    if (planned != 0) return planned;
    if (plan->mapped() == fromDisk) plan->AddZeros(info.dataSize - fromDisk);
    return winerr::kSuccess;
  }
  uint64_t pos = 0;
  int64_t lcn = 0;
  for (const DataRun& run : info.runs) {
    if (pos >= fromDisk) break;
    uint64_t runBytes = 0;
    if (__builtin_mul_overflow(run.clusterCount, clusterBytes, &runBytes)) break;
    const uint64_t take = std::min(runBytes, fromDisk - pos);
    if (run.sparse) {
      plan->AddZeros(take);
    } else {
      uint64_t at = 0;
      if (__builtin_add_overflow(lcn, run.lcnOffset, &lcn) || lcn < 0 ||
          __builtin_mul_overflow(static_cast<uint64_t>(lcn), clusterBytes, &at) ||
          __builtin_add_overflow(at, volume_.partitionByteStart(), &at))
        break;
      if (!plan->AddSource(at, take)) {
        plan->EndWith(winerr::kFileCorrupt);
        break;
      }
    }
    pos += take;
  }
  if (pos < fromDisk) return winerr::kSuccess;
  plan->AddZeros(info.dataSize - fromDisk);
  return winerr::kSuccess;
}
