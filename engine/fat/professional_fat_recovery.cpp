/*
 * Collects directory sectors from a sweep and works out where clusters lie, so that the entries in
 * them can be tied to sectors. BeginScan clears the previous scan's state and opens a store, then
 * ReadBootSector may add a first layout. AddDirectorySector learns further layouts by pairing
 * directory starts and sets the current run, which AddDirectoryFragment uses for the sectors that
 * follow. What cannot be placed waits in the pending and entry lists until BuildTree settles it
 * and writes the folders. The calls must keep that order, because SelectLayout takes the front of
 * layouts_ to be the boot sector's whenever bootLayoutKnown_ is set.
 */
#include "engine/fat/professional_fat_recovery.h"

#include <algorithm>
#include <cstring>

#include "engine/carving/carve_context.h"
#include "engine/fat/fat_record_sectors.h"
#include "engine/structures/fat_structures.h"
#include "engine/store/scan_result_store.h"

using deepfat::ClusterRun;
using deepfat::kRootAreaSectors;
using deepfat::DirectoryAnchor;
using deepfat::FatEntryRecord;

namespace {
// Inferred layouts beyond this many are not kept: each sector is tried against every layout.
constexpr size_t kMaxLayouts = 256;
// ReadVolume turns this into whole sectors: 8 of 512 bytes, or one of 4096.
constexpr uint32_t kBootReadBytes = 4096;
}  // namespace

// ---- opening and the interface slots ----

int32_t CProfessionalFatRecovery::OpenVolume(const OpenedSource& source) {
  bytesPerSector_ = static_cast<int32_t>(source.unitBytes);
  diskIndex_ = source.image ? 0x80 : static_cast<uint32_t>(source.diskIndex);
  partitionStart_ = source.startSector;
  sectorCount_ = source.sectorCount;
  driveLetter_ = source.driveLetter;
  // Layout knowledge and runs belong to the previous source, so they are dropped even when the
  // open below turns out to have failed.
  bootLayoutKnown_ = 0;
  resolveRun_ = {};
  currentRun_ = {};
  if (source.handleResult != 0) {
    CloseDisk(&disk_);
    return source.handleResult;
  }
  // Set only on success, so after a failed open KeepsOpenedSource does not start to report a
  // source as kept.
  opened_ = true;
  return 0;
}

void CProfessionalFatRecovery::FindFirstDataSectors(std::vector<FirstSectorQuery>* queries,
                                                    uint32_t sourceSectorBytes) {
  for (FirstSectorQuery& q : *queries) {
    uint64_t sector = 0;
    // A record whose sector cannot be worked out leaves its query as the caller filled it.
    if (FatRecordFirstDataSector(*q.record, q.unitSectors, sourceSectorBytes, &sector))
      q.sector = sector;
  }
}

// ---- the driver's entry points ----

void CProfessionalFatRecovery::ResetCollected() {
  layouts_.clear();
  layoutSet_.clear();
  anchors_.clear();
  for (auto& index : anchorIndex_) index.clear();
  entryRecords_.clear();
  entryRecordsWritten_ = 0;
  // These two positions refer to entryRecords_ and layouts_, so they go back to zero together with
  // the lists.
  layoutsCheckedForEntries_ = 0;
  carryOvers_.clear();
  carryByChecksum_.clear();
  carryBySector_.clear();
  pendingSectors_.clear();
  pendingByChecksum_.clear();
  stagedFolders_.clear();
  pathFolders_.clear();
  completeWalks_.clear();
  depthCache_.clear();
  parentCache_.clear();
  chainHeads_.Reset();
  bootLayoutKnown_ = 0;
  // Cluster 2 is the assumption until ReadBootSector or AddDirectorySector learns otherwise.
  rootCluster_ = 2;
  resolveRun_ = {};
  currentRun_ = {};
}

int32_t CProfessionalFatRecovery::BeginScan(const char* savedRecordFile) {
  ResetCollected();
  // The old store is closed before its replacement is created and opened, so the two are not open
  // together.
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  const std::string name = savedRecordFile != nullptr && savedRecordFile[0] != '\0'
                               ? std::string(savedRecordFile)
                               : MakeRecordFileName(kDeepFatScanPrefix,
                                                    static_cast<int64_t>(partitionStart_));
  const int32_t rc = store_->Open(name);
  if (listCallback_ != nullptr) store_->SetListProgressCallback(listCallback_, listContext_);
  return rc;
}

// Returns an error only when the sectors cannot be read. A missing or unusable boot sector gives 0
// without a layout, and the scan goes on with layouts inferred from directories.
int32_t CProfessionalFatRecovery::ReadBootSector() {
  std::vector<uint8_t> boot;
  const int32_t rc = ReadVolume(partitionStart_, kBootReadBytes, &boot);
  if (rc != 0) return rc;
  if (boot.size() < kFatBootSectorBytes) return winerr::kReadFault;
  if (!IsFatBootSector(boot.data())) return 0;
  // Registered before the geometry checks below, so the volume is handed to chainHeads_ even when
  // its layout is turned down.
  chainHeads_.AddVolume(boot.data(), boot.size(), partitionStart_,
                        static_cast<uint32_t>(bytesPerSector_));

  // The boot sector counts in its own sectors; the engine counts in those of the source (512
  // for images). Both are powers of two, so a boot sector larger than ours converts exactly.
  const uint32_t bootBytes = ReadLe16(boot.data() + fatboot::kBytesPerSector);
  const uint32_t ours = static_cast<uint32_t>(bytesPerSector_);
  // Also turns away a size of zero. With 4096-byte boot sectors on a 512-byte source the factor is
  // 8, and each sector count taken from the boot sector must be multiplied by it.
  if (bootBytes < ours || bootBytes % ours != 0) return 0;
  const uint32_t factor = bootBytes / ours;

  const uint32_t spc = boot[fatboot::kSectorsPerCluster];
  const uint32_t reserved = ReadLe16(boot.data() + fatboot::kReservedSectors);
  const uint32_t fats = boot[fatboot::kNumberOfFats];
  const bool fat32 = HasFat32TypeText(boot.data());
  ClusterPlacement layout;
  layout.volumeStart = partitionStart_;
  uint64_t dataStart = 0;
  FatLayout parsed;
  if (ParseFatLayout(boot.data(), boot.size(), &parsed)) {
    dataStart = parsed.dataStartSector;
    layout.rootSectors = fat32 ? kRootAreaSectors : parsed.rootDirSectors * factor;
  } else if (fat32) {
    dataStart = reserved + static_cast<uint64_t>(fats) * ReadLe32(boot.data() + fatboot::kFatSize32);
  } else {
    // The 16-bit root directory sits between the FATs and the data. With 1 reserved sector and 2
    // FATs of 200 sectors, the data starts at 1 + 400 + 32 = 433.
    dataStart = reserved + static_cast<uint64_t>(fats) * ReadLe16(boot.data() + fatboot::kFatSize16) +
                kRootAreaSectors;
  }
  dataStart *= factor;
  // A cluster size of zero would mean "no layout" to known() and would be a divisor in
  // PlaceSectorAtClusterStart. The start must also fit the 32-bit dataStart field.
  if (spc == 0 || dataStart > UINT32_MAX) return 0;
  layout.sectorsPerCluster = spc * factor;
  layout.dataStart = static_cast<uint32_t>(dataStart);
  if (layout.rootSectors == 0) layout.rootSectors = kRootAreaSectors;
  // Zero stands for the fixed 16-bit root directory, which ClusterFirstSector places in front of
  // the data area.
  rootCluster_ = fat32 ? ReadLe32(boot.data() + fatboot::kRootCluster32) : 0;
  // layouts_ is empty after BeginScan, so this becomes element 0, the one SelectLayout skips while
  // bootLayoutKnown_ is set. Entering it in layoutSet_ as well keeps AddLayout from adding an
  // identical inferred layout.
  layouts_.push_back(layout);
  layoutSet_.insert(layout);
  bootLayoutKnown_ = 1;
  return 0;
}

int32_t CProfessionalFatRecovery::AddDirectorySector(const uint8_t* sector,
                                                     uint64_t absoluteSector) {
  if (sector == nullptr) return winerr::kInvalidParameter;
  // The sector opens with the "." entry, whose cluster field names the directory's own cluster.
  const uint32_t cluster = FatEntryCluster32(sector);
  chainHeads_.AddHead(cluster);
  // Without a boot sector the root is taken to be cluster 2, as FAT32 makes it. A sub-directory
  // living in cluster 2 shows that the root is the 16-bit FAT's, in front of the data area.
  if (!bootLayoutKnown_ && cluster == rootCluster_ && rootCluster_ != 0) {
    rootCluster_ = 0;
    depthCache_.clear();  // counted up to the wrong root
    parentCache_.clear();
    completeWalks_.clear();
  }
  ClusterPlacement layout = FindLayoutForCluster(absoluteSector, cluster);
  // Only a start that no layout explains becomes an anchor. InferLayout needs a cluster of at
  // least 2 because it subtracts 2 from it unsigned. The lookup is repeated since the new pair may
  // have produced a fitting layout, or none.
  if (!layout.known() && cluster >= 2) {
    const DirectoryAnchor anchor{cluster, absoluteSector};
    InferLayout(anchor);
    layout = FindLayoutForCluster(absoluteSector, cluster);
  }
  if (layout.known()) {
    WriteDirectoryEntries();
    // The sectors after a sub-directory's start belong to its cluster.
    currentRun_ = ClusterRun{layout, cluster, absoluteSector};
  }
  // Parsed even without a known layout; the sector and cluster go along so that its entries can be
  // placed later.
  ParseAndJoin(sector, static_cast<size_t>(bytesPerSector_), layout, absoluteSector, cluster);
  return 0;
}

int32_t CProfessionalFatRecovery::AddDirectoryFragment(const uint8_t* sector,
                                                       uint64_t absoluteSector) {
  if (sector == nullptr) return winerr::kInvalidParameter;
  std::vector<uint8_t> joined;
  uint32_t cluster = 0;
  uint64_t carrySector = 0;
  ClusterPlacement carryLayout;
  // A cut long-name chain is tried first, because the sector that completes it must be parsed
  // joined to the carried bytes, under the directory the chain came from.
  if (MatchCarryOver(sector, absoluteSector, &joined, &cluster, &carrySector, &carryLayout)) {
    ParseFragment(joined.data(), joined.size(), carryLayout, carrySector, cluster);
    return 0;
  }
  // With 8 sectors per cluster and a run starting at sector 1000, sectors 1000 to 1007 belong to
  // it and 1008 does not. The first comparison keeps the unsigned subtraction from wrapping.
  if (!currentRun_.empty() && absoluteSector >= currentRun_.sector &&
      absoluteSector - currentRun_.sector <
          ClusterSectorCount(currentRun_.layout, currentRun_.cluster)) {
    // The run's first sector is passed instead of this sector's own, so the entries are tied to
    // the start of their directory.
    ParseFragment(sector, static_cast<size_t>(bytesPerSector_), currentRun_.layout,
                  currentRun_.sector, currentRun_.cluster);
    return 0;
  }
  // Neither a chain nor the current run claims the sector, so it waits for ResolvePendingSectors
  // in BuildTree.
  KeepPendingSector(sector, absoluteSector);
  return 0;
}

int32_t CProfessionalFatRecovery::BuildTree() {
  // Comes first because it can still turn up entries and folders for the steps below.
  ResolvePendingSectors();
  // Entries still waiting are written before the folders, so that the folders above them are
  // listed too.
  WriteDirectoryEntries();
  for (FatEntryRecord& waiting : entryRecords_) {
    if (waiting.written) continue;
    const ClusterPlacement layout = SelectLayout(waiting.record.entrySector);
    // SelectLayout falls back to the first layout, so this skips entries only when layouts_ is
    // empty. Those are dropped by the clear below.
    if (!layout.known()) continue;
    WriteEntryRecord(waiting, layout);
  }
  entryRecords_.clear();
  entryRecordsWritten_ = 0;
  // Must run before the folder maps are cleared, as they hold what it lists.
  WriteFolders();
  pathFolders_.clear();
  stagedFolders_.clear();
  completeWalks_.clear();
  return store_ ? store_->Flush() : winerr::kSuccess;
}

// ---- cluster placing ----

uint64_t CProfessionalFatRecovery::ClusterFirstSector(const ClusterPlacement& layout,
                                                      uint32_t cluster) const {
  if (!layout.known()) return kInvalidSector;
  // Cluster 0 is the fixed root directory, which ends where the data area begins.
  if (cluster == 0) {
    const uint64_t data = layout.dataArea();
    return data >= layout.rootSectors ? data - layout.rootSectors : kInvalidSector;
  }
  // Data clusters are numbered from 2. Without this check, cluster - 2 would wrap to a huge
  // number.
  if (cluster == 1) return kInvalidSector;
  // With the data area at 2548 and 8 sectors per cluster, cluster 5 starts at 2548 + 3 * 8 = 2572.
  return layout.dataArea() + static_cast<uint64_t>(cluster - 2) * layout.sectorsPerCluster;
}

uint64_t CProfessionalFatRecovery::ClusterSectorCount(const ClusterPlacement& layout,
                                                      uint32_t cluster) const {
  // A length of zero makes range tests against an unknown layout fail.
  if (!layout.known()) return 0;
  return cluster == 0 ? layout.rootSectors : layout.sectorsPerCluster;
}

bool CProfessionalFatRecovery::SectorInVolume(uint64_t sector) const {
  // Subtracting after the first test avoids an overflow in start plus count.
  return sector >= partitionStart_ && sector - partitionStart_ < sectorCount_;
}

uint64_t CProfessionalFatRecovery::MaxClusterWalk(const ClusterPlacement& layout) const {
  const uint64_t end = partitionStart_ + sectorCount_;
  if (!layout.known() || end <= layout.dataArea()) return 2;
  // One past the highest cluster number that fits. With 100000 sectors from the data area on and 8
  // per cluster, that is 12500 + 2 = 12502.
  return (end - layout.dataArea()) / layout.sectorsPerCluster + 2;
}

bool CProfessionalFatRecovery::PlaceSectorAtClusterStart(uint64_t sector, ClusterPlacement* layout,
                                                         uint32_t* cluster) const {
  // Reverses ClusterFirstSector. Layouts are tried in the order they were learnt and the first fit
  // wins, so the boot sector's has precedence.
  for (const ClusterPlacement& l : layouts_) {
    const uint64_t data = l.dataArea();
    if (sector >= data) {
      const uint64_t d = sector - data;
      // With data at 2548 and 8 sectors per cluster, sector 2572 gives d = 24 and cluster 5, while
      // 2573 lies inside that cluster and does not fit.
      if (d % l.sectorsPerCluster != 0) continue;
      const uint64_t c = d / l.sectorsPerCluster + 2;
      if (c > UINT32_MAX) continue;
      *layout = l;
      *cluster = static_cast<uint32_t>(c);
      return true;
    }
    // The 16-bit FAT root directory in front of the data area: cluster 0.
    if (data >= l.rootSectors && sector == data - l.rootSectors) {
      *layout = l;
      *cluster = 0;
      return true;
    }
  }
  // Both outputs are left untouched here, so callers must check the result.
  return false;
}

// Accepts a layout only if the cluster starts exactly at the sector; FindLayoutContaining takes a
// sector anywhere in the cluster. Both return a layout with known() false when nothing fits.
CProfessionalFatRecovery::ClusterPlacement CProfessionalFatRecovery::FindLayoutForCluster(
    uint64_t sector, uint32_t cluster) const {
  for (const ClusterPlacement& l : layouts_) {
    if (ClusterFirstSector(l, cluster) == sector) return l;
  }
  return {};
}

CProfessionalFatRecovery::ClusterPlacement CProfessionalFatRecovery::FindLayoutContaining(
    uint64_t sector, uint32_t cluster) const {
  for (const ClusterPlacement& l : layouts_) {
    const uint64_t first = ClusterFirstSector(l, cluster);
    if (first == kInvalidSector) continue;
    if (sector >= first && sector - first < ClusterSectorCount(l, cluster)) return l;
  }
  return {};
}

CProfessionalFatRecovery::ClusterPlacement CProfessionalFatRecovery::SelectLayout(
    uint64_t sector) const {
  if (layouts_.empty()) return {};
  if (layouts_.size() == 1) return layouts_.front();
  const ClusterPlacement* best = nullptr;
  // The boot sector's layout is passed over once others exist and serves only as the fallback.
  // With it at 2548 and inferred data areas at 5000 and 9000, sector 7000 gets the one at 5000,
  // and sector 3000 gets the boot sector's.
  for (size_t i = bootLayoutKnown_ ? 1 : 0; i < layouts_.size(); ++i) {
    const ClusterPlacement& l = layouts_[i];
    if (l.dataArea() > sector) continue;
    if (best == nullptr || l.dataArea() > best->dataArea()) best = &l;
  }
  return best ? *best : layouts_.front();
}

namespace deepfat {

ClusterPlacement PlacementFromDirectoryPair(const DirectoryAnchor& first,
                                            const DirectoryAnchor& second, uint64_t volumeStart,
                                            uint64_t volumeSectors) {
  // Ordered by cluster so that the differences below are positive; the callers may pass the pair
  // either way round.
  const DirectoryAnchor& a = first.cluster > second.cluster ? first : second;
  const DirectoryAnchor& b = first.cluster > second.cluster ? second : first;
  if (a.cluster == b.cluster || b.cluster < 2 || a.sector <= b.sector) return {};
  // Cluster 3 at sector 5008 and cluster 10 at 5064 are 56 sectors and 7 clusters apart, so a
  // cluster has 8 sectors. Going back 1 * 8 from the first and 8 * 8 from the second both give a
  // data area at 5000.
  const uint64_t sectorDiff = a.sector - b.sector;
  const uint64_t clusterDiff = a.cluster - b.cluster;
  if (sectorDiff % clusterDiff != 0) return {};
  const uint64_t spc = sectorDiff / clusterDiff;
  // FAT cluster sizes are powers of two up to 128 sectors, so other quotients mean that the two
  // starts do not belong to one volume.
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return {};
  const uint64_t offsetA = static_cast<uint64_t>(a.cluster - 2) * spc;
  const uint64_t offsetB = static_cast<uint64_t>(b.cluster - 2) * spc;
  if (offsetA > a.sector || offsetB > b.sector) return {};
  const uint64_t base = a.sector - offsetA;
  if (base != b.sector - offsetB) return {};
  // The data area must lie inside the volume.
  if (base < volumeStart || base - volumeStart > UINT32_MAX || base - volumeStart >= volumeSectors)
    return {};
  // rootSectors keeps its default, since a pair of directories says nothing about the root's size.
  ClusterPlacement layout;
  layout.sectorsPerCluster = static_cast<uint32_t>(spc);
  layout.dataStart = static_cast<uint32_t>(base - volumeStart);
  layout.volumeStart = volumeStart;
  return layout;
}

}  // namespace deepfat

void CProfessionalFatRecovery::InferLayout(const DirectoryAnchor& anchor) {
  // An earlier anchor pairs with this one exactly when both give the same data-area start for
  // some cluster size, so each size is one lookup instead of a walk over every anchor.
  size_t best = SIZE_MAX;
  uint64_t bases[8];
  for (int k = 0; k < 8; ++k) {
    // k stands for a cluster of 1 << k sectors, 1 to 128. Cluster 3 at sector 5008 has base 5000
    // for k = 3, and cluster 10 at 5064 gives the same key, so they meet in anchorIndex_[3].
    const uint64_t offset = static_cast<uint64_t>(anchor.cluster - 2) << k;
    bases[k] = offset <= anchor.sector ? anchor.sector - offset : kInvalidSector;
    if (bases[k] == kInvalidSector) continue;
    const auto it = anchorIndex_[k].find(bases[k]);
    if (it == anchorIndex_[k].end()) continue;
    // Two starts with the same cluster number have no cluster difference to divide by.
    if (anchors_[it->second].cluster == anchor.cluster) continue;
    // When several sizes match, the anchor met earliest is used, and just that pair is tried.
    best = std::min(best, it->second);
  }
  if (best != SIZE_MAX) {
    const ClusterPlacement layout =
        deepfat::PlacementFromDirectoryPair(anchor, anchors_[best], partitionStart_, sectorCount_);
    if (layout.known()) AddLayout(layout);
  }
  // Added after the lookup, so that an anchor cannot pair with itself.
  anchors_.push_back(anchor);
  for (int k = 0; k < 8; ++k) {
    // emplace leaves an existing key alone, which keeps the earliest anchor for each base.
    if (bases[k] != kInvalidSector) anchorIndex_[k].emplace(bases[k], anchors_.size() - 1);
  }
}

void CProfessionalFatRecovery::AddLayout(const ClusterPlacement& layout) {
  // The size test comes first, so a layout refused for lack of room is not entered in layoutSet_
  // either.
  if (layouts_.size() >= kMaxLayouts || !layoutSet_.insert(layout).second) return;
  layouts_.push_back(layout);
}

int32_t CProfessionalFatRecovery::ReadVolume(uint64_t sector, uint32_t bytes,
                                             std::vector<uint8_t>* out) {
  out->clear();
  if (!SectorInVolume(sector)) return winerr::kInvalidParameter;
  const uint64_t bps = static_cast<uint64_t>(bytesPerSector_);
  // Rounded up to whole sectors, then cut at the end of the volume and of the disk. A 4096-byte
  // request 3 sectors before the end reads 3 sectors, so callers must check the size they get.
  uint64_t count = (bytes + bps - 1) / bps;
  count = std::min<uint64_t>(count, partitionStart_ + sectorCount_ - sector);
  if (disk_.totalSectors <= sector) return winerr::kReadFault;
  count = std::min<uint64_t>(count, disk_.totalSectors - sector);
  if (count == 0) return winerr::kReadFault;
  out->resize(count * bps);
  int32_t got = 0;
  const int32_t rc = ReadSectors(&disk_, out->data(), sector, static_cast<int32_t>(count),
                                 bytesPerSector_, &got);
  // Shrinks the buffer to what was really read, before the result is checked; on an error it may
  // still hold the sectors that got through.
  out->resize(static_cast<size_t>(std::max(got, 0)) * bps);
  if (rc != 0) return rc;
  return out->empty() ? winerr::kReadFault : 0;
}
