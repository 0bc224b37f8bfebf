#include "engine/ntfs/professional_ntfs_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/structures/byte_order.h"
#include "engine/carving/file_type_table.h"
#include "platform/win_error.h"

namespace {

// A parent chain longer than this is taken as broken (no real tree is this deep).
constexpr size_t kMaxFolderChain = 4096;
// The folders of left-behind volumes: ids no record number of a real $MFT reaches.
constexpr uint32_t kLeftBehindFolderIds = 0xFFFFFF00u;

void FillFromName(FoundFileRecord* slot, const FileNameInfo& name) {
  slot->created = name.created;
  slot->lastWrite = name.lastWrite;
  slot->lastAccess = name.lastAccess;
  slot->size = name.realSize;
  SetRecordName(slot, name.name);
}

}  // namespace

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : volumes_(&disk_) {}

// Folders and unsettled files hold placements into the known $MFTs that a new source voids.
void CProfessionalNtfsRecovery::ForgetPlacements() {
  folders_.clear();
  folderIndex_.clear();
  unsettled_.clear();
  settledAt_ = 0;
}

int32_t CProfessionalNtfsRecovery::OpenVolume(const OpenedSource& source) {
  volumes_.SetOpen(false);
  if (source.handleResult != 0) return source.handleResult;
  driveLetter_ = source.driveLetter;
  ForgetPlacements();
  // The deep NTFS engine reads sectors of up to 4096 bytes; larger ones are read as 512.
  volumes_.Reset(source.startSector, source.sectorCount,
                 source.unitBytes > 4096 ? 512 : source.unitBytes, source.image);
  volumes_.SetOpen(true);
  return volumes_.ReadScanStart();
}

int32_t CProfessionalNtfsRecovery::BeginScan(const char* savedRecordFile) {
  folders_.clear();
  folderIndex_.clear();
  listedSequence_.clear();
  const bool reopen = savedRecordFile != nullptr && savedRecordFile[0] != '\0';
  // A store reopened mid-sweep holds the same records; a new one none of them.
  if (!reopen) unsettled_.clear();
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  store_->SetListProgressCallback(listCallback_, listContext_);
  const std::string name = reopen ? std::string(savedRecordFile)
                                  : MakeRecordFileName(kDeepNtfsScanPrefix,
                                                       static_cast<int64_t>(volumes_.partitionStart()));
  const int32_t rc = store_->Open(name);
  if (rc == 0 && reopen) SeedFoldersFromStore();
  return rc;
}

// A resumed scan must not list again the folders that the saved store already holds.
void CProfessionalNtfsRecovery::SeedFoldersFromStore() {
  std::unordered_map<uint32_t, RelationKey> keyOfIndex;
  for (const auto& [key, children] : store_->Relations()) {
    for (uint32_t index : children) keyOfIndex.emplace(index, key);
  }
  for (const DirInfoRecord& info : store_->FolderNames()) {
    if (folderIndex_.count(info.itemId) != 0) continue;
    const auto key = keyOfIndex.find(info.recordIndex);
    if (key == keyOfIndex.end()) continue;
    Folder folder;
    folder.number = info.itemId;
    folder.resolved = true;
    folder.listed = true;
    folder.lost = false;
    folder.level = static_cast<uint32_t>(key->second >> 32) + 1;
    folderIndex_.emplace(folder.number, folders_.size());
    folders_.push_back(std::move(folder));
  }
}

int32_t CProfessionalNtfsRecovery::AddMftRecord(uint8_t* record, uint32_t recordBytes,
                                                uint64_t absoluteSector) {
  if (record == nullptr) return winerr::kInvalidParameter;
  if (!HasFileMagic(record, recordBytes)) return kNoFileRecord;
  if (recordBytes < 0x30) return winerr::kInvalidParameter;
  if (ReadLe16(record + 0x16) & kNtfsFlagDirectory) return winerr::kSuccess;
  if (!store_) return winerr::kInvalidParameter;

  uint32_t size = DeclaredRecordBytes(record, recordBytes);
  if (size == 0) size = std::min(recordBytes, volumes_.geometry().RecordBytes());
  uint8_t* bytes = record;
  std::vector<uint8_t> copy;
  if (size > recordBytes) {
    // Larger than what was handed over: read the whole record from the source.
    if (ReadRecordAt(absoluteSector, size, &copy) != 0) return winerr::kInvalidParameter;
    if (!HasFileMagic(copy.data(), copy.size())) return kNoFileRecord;
    bytes = copy.data();
  }
  if (ApplyUpdateSequence(bytes, size, volumes_.geometry()) != 0) return winerr::kInvalidParameter;
  FileRecordHeader header;
  if (!ParseFileRecordHeader(bytes, size, &header)) return winerr::kInvalidParameter;
  // Without its own number a record cannot be placed; an extension record's file is listed
  // from its base record.
  if (!header.hasRecordNumber || header.baseRecord != 0) return winerr::kSuccess;
  const uint32_t number = header.recordNumber;
  if (volumes_.IsMirrorCopy(absoluteSector, number)) return winerr::kSuccess;

  Placement placement = volumes_.Place(absoluteSector, number, size);
  NtfsFoundRecord found;
  if (!ReadFoundRecord(bytes, size, placement.volumeClusters, &found))
    return winerr::kInvalidParameter;
  if (number == kNtfsRecordMft) {
    if (found.hasName && found.name.name == "$MFT")
      volumes_.NoteSweptMft(absoluteSector, bytes, size);
    return winerr::kSuccess;
  }
  if (number == kNtfsRecordMftMirr && found.hasName && found.name.name == "$MFTMirr") {
    // The mirror begins one record before its own record 1.
    const uint64_t recordSectors = std::max<uint64_t>(1, size / volumes_.sectorBytes());
    if (absoluteSector >= recordSectors)
      volumes_.NoteMirrorRecord(absoluteSector - recordSectors, found);
    return winerr::kSuccess;
  }
  if (number <= kNtfsLastSystemRecord) return winerr::kSuccess;
  // A long run list can push the name out into an extension record.
  if (!found.hasName && found.hasAttributeList)
    found.hasName = ExtensionName(bytes, found, placement, &found.name);
  if (!found.hasName) return winerr::kSuccess;
  // Only what can be recovered is listed: the volume's own files, and records without a data
  // stream (nor an attribute list that could place one elsewhere), cannot.
  if (found.name.parentRecord == kNtfsRecordExtend || (!found.hasData && !found.hasAttributeList))
    return winerr::kSuccess;
  if (placement.mft == nullptr) {
    volumes_.NoteClusterBytes(found.impliedClusterBytes);
    if (!placement.inVolume) placement.clusterBytes = volumes_.defaultClusterBytes();
  }

  const uint32_t parent = found.name.parentRecord;
  const uint32_t level = LevelOf(parent, placement);
  const uint32_t contentCheck = CheckFirstCluster(found, bytes, found.name.name, placement);

  FoundFileRecord* slot = NewRecord(kEngineDeepNtfs, false, contentCheck);
  if (slot == nullptr) return winerr::kSuccess;
  const uint32_t recordIndex = slot->recordIndex;
  slot->itemId = number;
  slot->isDeleted = header.InUse() ? 0 : 1;
  slot->clusterBytes = placement.clusterBytes;
  FillFromName(slot, found.name);
  // The file's size is its $DATA stream's; the name's copy is often stale or 0.
  if (found.hasData) slot->size = found.dataSize;
  slot->entrySector = absoluteSector;
  slot->partitionStartSector = placement.volumeStart;
  store_->AddRelation(MakeRelationKey(level, parent), recordIndex, number, nullptr);
  listedSequence_[absoluteSector] = header.sequenceNumber;
  if (placement.mft == nullptr && !(placement.inVolume && placement.confirmed))
    unsettled_.push_back({absoluteSector, recordIndex, number, size});
  return winerr::kSuccess;
}

// The files listed before the sweep met the volume they lie in: its start and cluster size
// where it is now known, and their first bytes checked there.
void CProfessionalNtfsRecovery::SettlePlacements() {
  if (settledAt_ == volumes_.learnt()) return;
  settledAt_ = volumes_.learnt();
  std::vector<Unsettled> still;
  std::vector<uint8_t> bytes;
  for (const Unsettled& u : unsettled_) {
    const Placement now = volumes_.Place(u.sector, u.number, u.recordBytes);
    if (now.mft == nullptr && !(now.inVolume && now.confirmed)) {
      still.push_back(u);
      continue;
    }
    FoundFileRecord slot;
    if (store_->ReadRecord(u.recordIndex, &slot) != 0 ||
        (slot.partitionStartSector == now.volumeStart && slot.clusterBytes == now.clusterBytes))
      continue;
    // The record as listed: the same number and sequence number at the same sector.
    NtfsFoundRecord found;
    const auto seen = listedSequence_.find(u.sector);
    if (ReadRecordAt(u.sector, u.recordBytes, &bytes) != 0 ||
        !HasFileMagic(bytes.data(), bytes.size()) ||
        ApplyUpdateSequence(bytes.data(), bytes.size(), volumes_.geometry()) != 0 ||
        !ReadFoundRecord(bytes.data(), bytes.size(), now.volumeClusters, &found) ||
        !found.hasName || !found.header.hasRecordNumber || found.header.recordNumber != u.number ||
        (seen != listedSequence_.end() && seen->second != found.header.sequenceNumber))
      continue;
    slot.partitionStartSector = now.volumeStart;
    slot.clusterBytes = now.clusterBytes;
    slot.contentCheck = CheckFirstCluster(found, bytes.data(), found.name.name, now);
    store_->RewriteRecord(u.recordIndex, slot);
  }
  unsettled_.swap(still);
}

size_t CProfessionalNtfsRecovery::FolderFor(uint32_t number, const Placement& placement) {
  const auto it = folderIndex_.find(number);
  if (it != folderIndex_.end()) return it->second;
  Folder folder;
  folder.number = number;
  folder.placement = placement;
  ReadFolder(&folder);
  if (folder.lost) {
    folder.resolved = true;
    folder.level = 1;  // a lost folder sits in the root
  }
  folderIndex_.emplace(number, folders_.size());
  folders_.push_back(std::move(folder));
  return folders_.size() - 1;
}

// Reads a parent folder's record; a folder that cannot be read, is no folder record or is
// another record now stays lost.
void CProfessionalNtfsRecovery::ReadFolder(Folder* folder) {
  folder->lost = true;
  uint64_t sector = 0;
  if (!LocateRecord(folder->placement, folder->number, &sector)) return;
  std::vector<uint8_t> record;
  if (ReadRecordAt(sector, folder->placement.recordBytes, &record) != 0) return;
  if (!HasFileMagic(record.data(), record.size())) return;
  if (ApplyUpdateSequence(record.data(), record.size(), volumes_.geometry()) != 0) return;
  NtfsFoundRecord found;
  if (!ReadFoundRecord(record.data(), record.size(), 0, &found)) return;
  if (!found.header.IsDirectory() || !found.hasName) return;
  if (found.header.hasRecordNumber && found.header.recordNumber != folder->number) return;
  if (found.header.baseRecord != 0) return;
  folder->lost = false;
  folder->deleted = !found.header.InUse();
  folder->sector = sector;
  folder->parent = found.name.parentRecord;
  folder->name = found.name;
}

uint32_t CProfessionalNtfsRecovery::LevelOf(uint32_t number, const Placement& placement) {
  if (number == kNtfsRecordRoot) return 0;
  std::vector<size_t> chain;
  std::unordered_set<uint32_t> onChain;
  uint32_t current = number;
  uint32_t upper = 0;  // level of the folder above chain.back()
  while (true) {
    if (current == kNtfsRecordRoot) {
      upper = 0;
      break;
    }
    if (onChain.count(current) != 0 || chain.size() >= kMaxFolderChain) {
      // A loop or an endless chain: the folder that closes it is taken as lost.
      Folder& last = folders_[chain.back()];
      last.lost = true;
      last.resolved = true;
      last.level = 1;
      chain.pop_back();
      upper = 1;
      break;
    }
    const Placement where = chain.empty() ? placement : folders_[chain.back()].placement;
    const size_t index = FolderFor(current, where);
    if (folders_[index].resolved) {
      upper = folders_[index].level;
      break;
    }
    chain.push_back(index);
    onChain.insert(current);
    current = folders_[index].parent;
  }
  while (!chain.empty()) {
    Folder& folder = folders_[chain.back()];
    folder.level = upper + 1;
    folder.resolved = true;
    upper = folder.level;
    chain.pop_back();
  }
  return folders_[folderIndex_.at(number)].level;
}

void CProfessionalNtfsRecovery::ListFolder(Folder* folder) {
  FoundFileRecord* slot = NewRecord(kEngineDeepNtfs, true, 1);
  if (slot == nullptr) return;
  const uint32_t recordIndex = slot->recordIndex;
  slot->itemId = folder->number;
  slot->clusterBytes = folder->placement.clusterBytes;
  RelationKey key = MakeRelationKey(0, kNtfsRecordRoot);
  std::string name;
  if (folder->lost) {
    char text[32];
    std::snprintf(text, sizeof(text), "LostFolder%u", folder->number);
    name = text;
    SetRecordName(slot, name);
  } else {
    FillFromName(slot, folder->name);
    slot->isDeleted = folder->deleted ? 1 : 0;
    name = RecordName(*slot);
    slot->entrySector = folder->sector;
    slot->partitionStartSector = folder->placement.volumeStart;
    key = MakeRelationKey(folder->level - 1, folder->parent);
  }
  folder->listed = true;
  store_->AddRelation(key, recordIndex, folder->number, name.c_str());
}

int32_t CProfessionalNtfsRecovery::BuildTree() {
  if (!store_) return winerr::kSuccess;
  SettlePlacements();
  for (Folder& folder : folders_) {
    if (!folder.listed) ListFolder(&folder);
  }
  if (volumes_.FindLeftBehindVolumes()) FileLeftBehindApart();
  return store_->Flush();
}

// The files of each volume left behind under a live one leave the tree they share with the live
// volume's files (the same record numbers, the same folders): a folder of its own holds them.
void CProfessionalNtfsRecovery::FileLeftBehindApart() {
  std::unordered_map<uint32_t, RelationKey> keyOf;
  for (const auto& [key, children] : store_->Relations())
    for (uint32_t index : children) keyOf.emplace(index, key);
  std::map<uint64_t, uint32_t> folderOf;  // a left-behind volume's start -> its folder's id
  std::map<std::pair<RelationKey, RelationKey>, std::vector<uint32_t>> moves;
  const uint32_t count = store_->RecordCount();
  FoundFileRecord record;
  for (uint32_t index = 1; index <= count; ++index) {
    if (store_->ReadRecord(index, &record) != 0 || record.isFolder != 0 ||
        !volumes_.IsLeftBehind(record.partitionStartSector))
      continue;
    const auto key = keyOf.find(index);
    if (key == keyOf.end()) continue;
    auto folder = folderOf.find(record.partitionStartSector);
    if (folder == folderOf.end()) {
      const auto id = static_cast<uint32_t>(kLeftBehindFolderIds + folderOf.size());
      folder = folderOf.emplace(record.partitionStartSector,
                                ListLeftBehindFolder(record.partitionStartSector, id)).first;
    }
    moves[{key->second, MakeRelationKey(1, folder->second)}].push_back(index);
  }
  for (const auto& [keys, children] : moves)
    store_->MoveChildren(keys.first, children, keys.second);
}

uint32_t CProfessionalNtfsRecovery::ListLeftBehindFolder(uint64_t volumeStart, uint32_t id) {
  for (const DirInfoRecord& info : store_->FolderNames())
    if (info.itemId == id) return id;  // listed before a resume
  FoundFileRecord* slot = NewRecord(kEngineDeepNtfs, true, 1);
  if (slot == nullptr) return id;
  slot->itemId = id;
  slot->partitionStartSector = volumeStart;
  const std::string name =
      "Left behind at sector " + std::to_string(volumeStart) + " (possibly overwritten)";
  SetRecordName(slot, name);
  store_->AddRelation(MakeRelationKey(0, kNtfsRecordRoot), slot->recordIndex, id, name.c_str());
  return id;
}

uint32_t CProfessionalNtfsRecovery::CheckFirstCluster(const NtfsFoundRecord& found,
                                                      const uint8_t* record,
                                                      const std::string& name,
                                                      const Placement& placement) {
  std::string extension;
  const bool hasExtension = GetExtension(name, &extension);
  if (!found.hasData) return 1;
  if (found.dataResident) {
    if (found.residentLength == 0) return 0;
    if (!hasExtension) return 1;
    return CheckSignatureByExtension(record + found.residentOffset,
                                     static_cast<int32_t>(found.residentLength),
                                     extension.c_str(), &disk_,
                                     static_cast<int32_t>(volumes_.sectorBytes()), 0);
  }
  uint64_t lcn = 0;
  // Bytes at a placement nothing confirmed judge nothing: the sweep may confirm it later. A
  // compressed stream's clusters hold compressed chunks, not the file's first bytes.
  if (!hasExtension || (found.dataFlags & kNtfsAttrCompressionMask) != 0 ||
      !FirstLcn(found.runs, &lcn) || placement.clusterBytes < volumes_.sectorBytes() || !placement.confirmed)
    return 1;
  const uint64_t perCluster = placement.clusterBytes / volumes_.sectorBytes();
  if (lcn > (UINT64_MAX - placement.volumeStart) / perCluster) return 1;
  const uint64_t sector = placement.volumeStart + lcn * perCluster;
  std::vector<uint8_t> buffer(volumes_.sectorBytes());
  uint32_t got = 0;
  if (ReadSourceBytes(sector, volumes_.sectorBytes(), buffer.data(), &got) != 0 || got < volumes_.sectorBytes())
    return 1;
  return CheckSignatureByExtension(buffer.data(), static_cast<int32_t>(volumes_.sectorBytes()),
                                   extension.c_str(), &disk_, static_cast<int32_t>(volumes_.sectorBytes()),
                                   sector);
}

int32_t CProfessionalNtfsRecovery::ReadRecordDataRuns(const FoundFileRecord* record,
                                                      std::vector<DataRun>* runs) {
  if (record == nullptr || runs == nullptr) return winerr::kInvalidParameter;
  runs->clear();
  std::vector<uint8_t> bytes;
  const uint32_t size = volumes_.geometry().RecordBytes();
  int32_t rc = ReadRecordAt(record->entrySector, size, &bytes);
  if (rc != 0) return rc;
  uint32_t declared = DeclaredRecordBytes(bytes.data(), bytes.size());
  if (declared > size && ReadRecordAt(record->entrySector, declared, &bytes) != 0)
    return winerr::kReadFault;
  return DataRunsOfRecord(bytes.data(), bytes.size(), record->itemId, runs);
}

// `bytes` is a whole record as read (its update sequence is applied here, in place).
int32_t CProfessionalNtfsRecovery::DataRunsOfRecord(uint8_t* bytes, size_t size, uint32_t itemId,
                                                    std::vector<DataRun>* runs) const {
  if (!HasFileMagic(bytes, size)) return kNoFileRecord;
  ApplyUpdateSequence(bytes, size, volumes_.geometry());
  NtfsFoundRecord found;
  if (!ReadFoundRecord(bytes, size, 0, &found, FoundRecordParts::kWithoutName))
    return winerr::kInvalidParameter;
  if (found.header.hasRecordNumber && found.header.recordNumber != itemId) return kNoFileRecord;
  if (!found.hasData || found.dataResident) return kNoDataStream;
  *runs = found.runs;
  return winerr::kSuccess;
}

void CProfessionalNtfsRecovery::ReadFirstDataRunAlone(FirstRunQuery* query) {
  FoundFileRecord record{};
  record.entrySector = query->entrySector;
  record.itemId = query->itemId;
  std::vector<DataRun> runs;
  query->found = ReadRecordDataRuns(&record, &runs) == 0 && !runs.empty();
  if (query->found) query->first = runs.front();
}

void CProfessionalNtfsRecovery::ReadFirstDataRuns(std::vector<FirstRunQuery>* queries) {
  constexpr uint64_t kBatchBytes = 1u << 20;
  // About what one request costs, in bytes copied.
  constexpr uint64_t kJoinGapBytes = 16u << 10;
  const uint32_t size = volumes_.geometry().RecordBytes();
  if (!volumes_.open() || size == 0 || size > kNtfsMaxRecordBytes || volumes_.sectorBytes() == 0) {
    for (FirstRunQuery& q : *queries) ReadFirstDataRunAlone(&q);
    return;
  }
  const uint64_t recordSectors = (size + volumes_.sectorBytes() - 1) / volumes_.sectorBytes();
  const uint64_t batchSectors = std::max<uint64_t>(recordSectors, kBatchBytes / volumes_.sectorBytes());
  const uint64_t joinSectors = kJoinGapBytes / volumes_.sectorBytes();
  std::vector<FirstRunQuery*> order;
  order.reserve(queries->size());
  for (FirstRunQuery& q : *queries) {
    if (q.entrySector < disk_.totalSectors) order.push_back(&q);
    else ReadFirstDataRunAlone(&q);  // answers with its error
  }
  std::sort(order.begin(), order.end(), [](const FirstRunQuery* a, const FirstRunQuery* b) {
    return a->entrySector < b->entrySector;
  });
  std::vector<uint8_t> span(batchSectors * volumes_.sectorBytes());
  std::vector<uint8_t> copy;
  std::vector<DataRun> runs;
  for (size_t i = 0; i < order.size();) {
    const uint64_t first = order[i]->entrySector;
    size_t end = i + 1;
    uint64_t last = first;
    // Records close together share a request: copying a few live ones between costs less
    // than a request each; far apart, the copying costs more than the requests it saves.
    while (end < order.size() && order[end]->entrySector - first + recordSectors <= batchSectors &&
           order[end]->entrySector - last <= recordSectors + joinSectors) {
      last = order[end]->entrySector;
      ++end;
    }
    const uint64_t spanSectors = last - first + recordSectors;
    uint32_t got = 0;
    const int32_t rc = ReadSourceBytes(first, static_cast<uint32_t>(spanSectors * volumes_.sectorBytes()),
                                       span.data(), &got);
    for (size_t k = i; k < end; ++k) {
      FirstRunQuery* q = order[k];
      const uint64_t offset = (q->entrySector - first) * volumes_.sectorBytes();
      // Unreadable sectors and larger records take the single read, with its retries.
      if (rc != 0 || offset + size > got) {
        ReadFirstDataRunAlone(q);
        continue;
      }
      // Fixed up in place, unless a record asked for later overlaps this one (the same
      // record asked for twice, or records of a sweep a sector apart).
      uint8_t* bytes = span.data() + offset;
      if (k + 1 < end && order[k + 1]->entrySector - q->entrySector < recordSectors) {
        copy.assign(bytes, bytes + size);
        bytes = copy.data();
      }
      if (DeclaredRecordBytes(bytes, size) > size) {
        ReadFirstDataRunAlone(q);
        continue;
      }
      q->found = DataRunsOfRecord(bytes, size, q->itemId, &runs) == 0 && !runs.empty();
      if (q->found) q->first = runs.front();
    }
    i = end;
  }
}
