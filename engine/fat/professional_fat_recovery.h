#pragma once
// The deep FAT engine: rebuilds FAT directories from directory sectors that the deep-scan sweep
// finds anywhere in a partition, without trusting the boot sector, the FAT or the tree. Where
// clusters lie is learnt from the boot sector when it is intact and from pairs of sub-directory
// starts whose "." entries tell their own cluster numbers. Every file entry met, live or
// deleted, becomes a record of its own result store; the folders on the way to them are listed,
// and folders known only by their cluster become "LostFolder<n>".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/recovery_writer.h"
#include "engine/core/sweep_consumer.h"
#include "engine/core/sector_reader.h"
#include "engine/fat/fat_chain_heads.h"
#include "engine/store/deep_scan_part.h"

namespace deepfat {

// Where clusters lie on one volume, in the engine's sectors. sectorsPerCluster 0: no layout.
struct ClusterPlacement {
  uint32_t sectorsPerCluster = 0;
  uint32_t dataStart = 0;    // first data sector, relative to volumeStart
  uint64_t volumeStart = 0;  // absolute sector
  // Sectors of the 16-bit FAT root directory (cluster 0) in front of the data area.
  uint32_t rootSectors = 32;

  bool known() const { return sectorsPerCluster != 0; }
  uint64_t dataArea() const { return volumeStart + dataStart; }
  bool operator==(const ClusterPlacement&) const = default;
  bool operator<(const ClusterPlacement& o) const {
    return std::tie(sectorsPerCluster, dataStart, volumeStart, rootSectors) <
           std::tie(o.sectorsPerCluster, o.dataStart, o.volumeStart, o.rootSectors);
  }
};

constexpr uint32_t kRootAreaSectors = 32;

// A sub-directory start met by the sweep: the cluster its "." entry names, the sector it sits at.
struct DirectoryAnchor {
  uint32_t cluster = 0;
  uint64_t sector = 0;
};

// The layout that two sub-directory starts imply on the volume of volumeSectors sectors from
// volumeStart (its data area inside the volume), or none.
ClusterPlacement PlacementFromDirectoryPair(const DirectoryAnchor& first,
                                            const DirectoryAnchor& second, uint64_t volumeStart,
                                            uint64_t volumeSectors);

// A file entry met in a sector that no layout placed yet. record.recordIndex holds the parent
// directory's cluster and record.entrySector the directory's sector until it is written.
struct FatEntryRecord {
  uint32_t written = 0;
  uint32_t guessHighWord = 0;  // deleted, high word cleared: guessed once a layout is known
  FoundFileRecord record;
};

constexpr uint32_t kMaxCarryOverBytes = 512;

// The start of a long-name chain cut at the end of a parsed buffer.
struct LfnCarryOver {
  uint8_t checksum = 0;
  ClusterPlacement layout;  // of the buffer (none when unknown)
  uint32_t cluster = 0;
  uint32_t byteCount = 0;
  uint64_t sector = 0;
  uint8_t bytes[kMaxCarryOverBytes] = {};
};

struct PendingDirSector {
  uint32_t consumed = 0;
  std::vector<uint8_t> copy;
};

struct FolderStage {
  FoundFileRecord record;  // parent cluster in recordIndex
  ClusterPlacement layout;
};

struct PathFolderEntry {
  ClusterPlacement layout;
  uint64_t sector = 0;
};

struct ClusterRun {
  ClusterPlacement layout;
  uint32_t cluster = 0;
  uint64_t sector = 0;
  bool empty() const { return !layout.known(); }
};

}  // namespace deepfat

class CProfessionalFatRecovery : public CDeepScanPart {
 public:
  using ClusterPlacement = deepfat::ClusterPlacement;

  // Its own records and the quick FAT engine's, from their clusters: the records hold the
  // data area's start and the cluster size.
  void FindFirstDataSectors(std::vector<FirstSectorQuery>* queries,
                            uint32_t sourceSectorBytes) override;

  // Entry points of the deep-scan driver, called in this order on its worker thread.
  // savedRecordFile null or empty: a new "Pro_Fat_" store; otherwise that saved store reopened.
  int32_t BeginScan(const char* savedRecordFile);
  int32_t ReadBootSector();
  // A swept sector (bytesPerSector bytes) that opens a sub-directory with "." and "..".
  int32_t AddDirectorySector(const uint8_t* sector, uint64_t absoluteSector);
  // Any other swept sector that reads as a directory fragment.
  int32_t AddDirectoryFragment(const uint8_t* sector, uint64_t absoluteSector);
  // Once after the sweep (also after a stop): places what waits, lists the folders, flushes.
  int32_t BuildTree();

  // The sweep's side (professional_fat_sweep.cpp): BeginScan and ReadBootSector, then the
  // sectors that read as directories, then BuildTree.
  const char* SweepStorePrefix() const override;
  int32_t BeginSweep(const SweepStart& start) override;
  SweepAnswer OfferSector(const SweptSector& sector, uint64_t* step) override;
  int32_t BuildSweepResults() override { return BuildTree(); }

  // For the driver and tests.
  int32_t bytesPerSector() const { return bytesPerSector_; }
  const std::vector<ClusterPlacement>& layouts() const { return layouts_; }
  uint32_t rootCluster() const { return rootCluster_; }
  CScanResultStore* store() const { return store_.get(); }

 private:
  struct ParseResult {
    bool hasCarryOver = false;
    deepfat::LfnCarryOver carryOver;
  };

  // Only the source is kept: nothing on it is trusted before the sweep. An opened engine
  // stays as it is.
  int32_t OpenVolume(const OpenedSource& source) override;
  bool KeepsOpenedSource() const override { return opened_; }
  void ResetCollected();

  // Cluster placing. ClusterFirstSector of a cluster that no layout places:
  static constexpr uint64_t kInvalidSector = UINT64_MAX;
  uint64_t ClusterFirstSector(const ClusterPlacement& layout, uint32_t cluster) const;
  uint64_t ClusterSectorCount(const ClusterPlacement& layout, uint32_t cluster) const;
  bool SectorInVolume(uint64_t sector) const;
  uint64_t MaxClusterWalk(const ClusterPlacement& layout) const;
  bool PlaceSectorAtClusterStart(uint64_t sector, ClusterPlacement* layout, uint32_t* cluster) const;
  ClusterPlacement FindLayoutForCluster(uint64_t sector, uint32_t cluster) const;
  ClusterPlacement FindLayoutContaining(uint64_t sector, uint32_t cluster) const;
  ClusterPlacement SelectLayout(uint64_t sector) const;
  void InferLayout(const deepfat::DirectoryAnchor& anchor);
  void AddLayout(const ClusterPlacement& layout);

  // Directory parsing.
  void ParseDirectorySector(const uint8_t* buffer, size_t length, ClusterPlacement layout,
                            uint64_t sector, uint32_t cluster, ParseResult* result);
  void IdentifyDirectory(const uint8_t* buffer, size_t length, const ClusterPlacement& layout,
                         uint32_t* cluster, uint64_t* sector);
  bool FindChainHead(const ClusterPlacement& layout, uint32_t cluster, uint32_t* head);
  void ParseFragment(const uint8_t* buffer, size_t length, ClusterPlacement layout, uint64_t sector,
                     uint32_t cluster);
  void ParseAndJoin(const uint8_t* buffer, size_t length, const ClusterPlacement& layout,
                    uint64_t sector, uint32_t cluster);
  bool FindPendingContinuation(const deepfat::LfnCarryOver& carry, std::vector<uint8_t>* joined);
  bool MatchCarryOver(const uint8_t* sector, uint64_t sectorNumber, std::vector<uint8_t>* joined,
                      uint32_t* cluster, uint64_t* carrySector, ClusterPlacement* carryLayout);
  void StoreCarryOver(const deepfat::LfnCarryOver& carry);
  void KeepPendingSector(const uint8_t* sector, uint64_t sectorNumber);
  void WriteDirectoryEntries();
  void ResolvePendingSectors();

  // Records.
  void StageFolder(const uint8_t* entry, const std::string& name, uint32_t parent,
                   uint32_t firstCluster, uint64_t sector, const ClusterPlacement& layout);
  void ListFile(const uint8_t* entry, const std::string& name, uint32_t parent,
                uint32_t firstCluster, uint64_t sector, const ClusterPlacement& layout,
                bool guessLater);
  void WriteRecord(FoundFileRecord record, const ClusterPlacement& layout, uint32_t parent);
  void WriteEntryRecord(deepfat::FatEntryRecord& waiting, const ClusterPlacement& layout);
  void MarkPathFolders(uint32_t cluster, const ClusterPlacement& layout, uint64_t sector,
                       uint64_t directorySector);
  void WriteFolders();
  int32_t CountDirectoryDepth(const ClusterPlacement& layout, uint32_t cluster, uint32_t* depth);
  uint32_t DirectoryDepth(const ClusterPlacement& layout, uint32_t cluster);
  int32_t GetParentCluster(uint32_t cluster, const ClusterPlacement& layout, uint32_t* parent);
  using HeadFits = std::function<bool(const std::vector<uint8_t>& head, uint64_t sector)>;
  uint32_t GuessHighWord(const ClusterPlacement& layout, uint16_t low, const HeadFits& fits);
  uint32_t GuessDirClusterHighWord(const ClusterPlacement& layout, uint16_t low);
  uint32_t GuessFileClusterHighWord(const ClusterPlacement& layout, const std::string& name,
                                    uint16_t low);
  uint32_t CheckFirstCluster(const FoundFileRecord& record, uint32_t sectorsPerCluster);
  int32_t ReadVolume(uint64_t sector, uint32_t bytes, std::vector<uint8_t>* out);

  // Recovery (professional_fat_output.cpp): addresses are bytes of the source.
  uint32_t ReadUnitBytes() const override { return static_cast<uint32_t>(bytesPerSector_); }
  int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) override;

  uint32_t diskIndex_ = 0;
  uint64_t partitionStart_ = 0;
  uint64_t sectorCount_ = 0;
  int32_t bytesPerSector_ = 512;
  bool opened_ = false;

  std::vector<ClusterPlacement> layouts_;
  std::vector<deepfat::DirectoryAnchor> anchors_;
  // Anchor lookup by (sectors per cluster, base sector) so that each new anchor is paired in
  // constant time: the earliest anchor of each key.
  std::unordered_map<uint64_t, size_t> anchorIndex_[8];
  std::set<ClusterPlacement> layoutSet_;

  std::vector<deepfat::FatEntryRecord> entryRecords_;
  size_t entryRecordsWritten_ = 0;
  size_t layoutsCheckedForEntries_ = 0;  // layouts every waiting entry was tried against

  // Carry-overs in arrival order, indexed by checksum and by sector.
  std::map<uint64_t, deepfat::LfnCarryOver> carryOvers_;
  std::multimap<uint8_t, uint64_t> carryByChecksum_;
  std::multimap<uint64_t, uint64_t> carryBySector_;
  uint64_t nextCarrySeq_ = 0;

  std::map<uint64_t, deepfat::PendingDirSector> pendingSectors_;
  // Pending sectors by the checksum their first entry offers to a cut chain.
  std::map<uint8_t, std::set<uint64_t>> pendingByChecksum_;

  std::map<uint32_t, deepfat::FolderStage> stagedFolders_;
  std::map<uint32_t, deepfat::PathFolderEntry> pathFolders_;
  // Folders whose way to the root was followed to its end.
  std::unordered_set<uint32_t> completeWalks_;
  std::map<std::pair<ClusterPlacement, uint32_t>, uint32_t> depthCache_;
  std::map<std::pair<ClusterPlacement, uint32_t>, uint32_t> parentCache_;
  // The FATs of the volumes whose boot sectors were met, for the later clusters of directories.
  FatChainHeads chainHeads_;

  uint32_t engineKind_ = kEngineDeepFat;
  uint32_t bootLayoutKnown_ = 0;
  deepfat::ClusterRun resolveRun_;
  deepfat::ClusterRun currentRun_;
  uint32_t rootCluster_ = 2;
};
