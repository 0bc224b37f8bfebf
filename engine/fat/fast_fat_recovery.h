#pragma once
// The quick engine of a FAT12, FAT16 or FAT32 volume whose boot sector and FAT are intact: it
// walks the directory tree from the root and lists every deleted file and every file of a
// deleted folder, with the folders on their way to the root; it recovers and previews them and
// gives the deep scan the free clusters of the volume.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/structures/fat_structures.h"
#include "engine/core/recovery_writer.h"
#include "engine/core/sector_reader.h"
#include "engine/store/first_sector_checks.h"
#include "engine/store/store_backed_engine.h"

class FatLongNameCollector;

class CFastFatRecovery : public CStoreBackedEngine {
 public:
  // The directory walk from the root (or the saved scan reopened).
  int32_t Scan(const char* savedRecordFile) override;
  // The free clusters of the FAT (fast_fat_recovery_output.cpp).
  int32_t GetNextFreeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) override;
  int32_t BuildAllocationBitmap() override;
  uint32_t VolumeSectorBytes() const override { return layout_.bytesPerSector; }

  // For the deep scan and tests: the volume as the boot sector describes it.
  const FatLayout& layout() const { return layout_; }
  uint32_t rootCluster() const { return rootCluster_; }

  // Inner operations, public for the deep scan and for tests.
  int32_t ReadFatEntry(uint32_t cluster, uint32_t* value);
  uint32_t NextClusterInChain(uint32_t cluster);
  int32_t GetFolderDepth(uint32_t cluster, uint32_t* depth);
  void QueueFirstClusterCheck(const FoundFileRecord& record, uint32_t sectorsPerCluster);
  void CheckFirstClusters();

 private:
  struct StagedFolder {
    FoundFileRecord record;
    uint32_t parentId = 0;
  };

  // Reads the boot area and takes the layout from it; an opened engine stays as it is.
  int32_t OpenVolume(const OpenedSource& source) override;
  bool KeepsOpenedSource() const override { return opened_; }
  int32_t OpenSource(uint64_t sourceSectors, uint16_t driveLetter);
  // GetNextFreeExtent in the volume's own sectors.
  void NextFreeVolumeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) const;
  int32_t ReadBootArea();
  int32_t ReadFatWindow(uint64_t fatByteOffset);
  // Fills the window's unreadable sectors from the other FATs where they can be read.
  void TakeFromOtherFats(uint64_t firstFatSector, std::vector<uint8_t>* readable);
  bool FatBytesReadable(uint64_t offset, uint32_t width) const;
  // The last cluster whose entry lies in the FAT window that holds `cluster`'s, when none of
  // that window could be read; else `cluster`.
  uint32_t LastClusterOfLostWindow(uint32_t cluster) const;

  // Reads `count` volume sectors at `volumeSector` (relative to the volume start).
  int32_t ReadVolumeSectors(uint64_t volumeSector, uint32_t count, uint8_t* buffer,
                            uint32_t* sectorsRead);
  // The same, and where that fails again sector by sector: *readable gets one flag a volume
  // sector, 0 for one that could not be read (its bytes zeros). The sectors lost (UINT32_MAX:
  // the read lay outside the source and none was tried).
  uint32_t SalvageVolumeSectors(uint64_t volumeSector, uint32_t count, uint8_t* buffer,
                                std::vector<uint8_t>* readable);
  // The same for absolute sectors of a record (partitionStartSector included).
  int32_t ReadRecordSectors(const FoundFileRecord& record, uint64_t relativeSector,
                            uint32_t count, uint8_t* buffer, uint32_t* sectorsRead);
  bool IsDataCluster(uint32_t cluster) const;
  uint64_t ClusterSector(uint32_t cluster) const;  // relative to the volume
  uint64_t AbsoluteSector(uint64_t volumeSector) const;

  int32_t ParseDirectory(uint32_t firstCluster);
  std::vector<uint32_t> DirectoryChain(uint32_t firstCluster, uint64_t maxClusters, size_t* used);
  void WillReadDirectory(const std::vector<uint32_t>& chain, size_t used);
  void WillReadVolumeSectors(uint64_t volumeSector, uint64_t bytes) const;
  // ParseDirectoryEntries on each stretch of readable sectors of `buffer` apart: a long name
  // does not run on over a lost sector.
  void ParseReadableEntries(const uint8_t* buffer, const std::vector<uint8_t>& readable,
                            uint64_t firstVolumeSector, bool deletedFolder, uint32_t* currentId,
                            FatLongNameCollector* longName, bool* ended);
  void ParseDirectoryEntries(const uint8_t* buffer, size_t bytes, uint64_t firstVolumeSector,
                             bool deletedFolder, uint32_t* currentId,
                             FatLongNameCollector* longName, bool* ended);
  void FillEntryRecord(const uint8_t* entry, const std::string& name, FoundFileRecord* record);
  uint32_t CachedFolderDepth(uint32_t cluster);
  void StageFolder(const uint8_t* entry, const std::string& name, uint32_t currentId,
                   bool deletedFolder);
  void ListFile(const uint8_t* entry, const std::string& name, uint32_t currentId,
                uint64_t entrySector);
  void MarkFoldersWithFiles(uint32_t folderId);
  uint32_t EntryFirstCluster(const uint8_t* entry, const std::string& name);
  int32_t GuessFolderClusterHigh(uint16_t low, uint16_t* high);
  int32_t GuessFileClusterHigh(const std::string& name, uint16_t low, uint16_t* high);
  int32_t CountParentHops(uint32_t cluster, uint32_t* depth, std::unordered_set<uint32_t>* visited);
  int32_t ReportScan(int32_t percent, int32_t remaining);
  void WriteFolderRecords();
  uint64_t RelationKey(uint32_t depth, uint32_t id) const {
    return (static_cast<uint64_t>(depth) << 32) | id;
  }

  // A folder record of itemId 0 is the root too (".." of a folder in the root says 0).
  uint32_t FolderId(const FoundFileRecord* folder) const override {
    return folder == nullptr || folder->itemId == 0 ? rootCluster_ : folder->itemId;
  }
  // The store comes with the scan; the callback waits for it.
  int32_t ListCallbackWithoutStore() const override { return winerr::kSuccess; }

  // Recovery (fast_fat_recovery_output.cpp): addresses are bytes of the source.
  uint32_t ReadUnitBytes() const override { return sourceSectorBytes_; }
  int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) override;

  uint64_t partitionStart_ = 0;  // in the source's own sectors
  uint64_t sectorCount_ = 0;     // volume sectors of bytesPerSector bytes
  int32_t bytesPerSector_ = 512;
  uint32_t sourceSectorBytes_ = 512;
  std::unique_ptr<FirstSectorChecks> firstSectors_;  // unit of the DiskHandle: 512 for images
  bool opened_ = false;
  std::vector<uint8_t> bootArea_;
  FatLayout layout_;
  uint32_t dataStartSector_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint32_t rootCluster_ = 0;
  uint32_t maxCluster_ = 1;  // highest valid cluster number

  std::vector<uint8_t> allocationBitmap_;

  uint64_t fatStartSector_ = 0;  // relative to the volume
  uint64_t fatBytes_ = 0;        // one FAT
  uint64_t fatWindowFirstByte_ = 0;
  uint64_t fatWindowValidBytes_ = 0;
  uint32_t fatWindowBytes_ = 16777216;
  std::vector<uint8_t> fatWindow_;
  // One flag a sector of the window, 0 where neither FAT could be read; empty when all could.
  std::vector<uint8_t> fatWindowReadable_;

  uint32_t engineKind_ = kEngineQuickFat;
  std::deque<uint32_t> directoryQueue_;
  std::map<uint32_t, StagedFolder> folderRecords_;
  std::vector<uint32_t> foldersWithFiles_;
  std::unordered_set<uint32_t> foldersWithFilesSet_;
  std::unordered_set<uint32_t> readDirectories_;
  std::unordered_map<uint32_t, uint32_t> depthCache_;
};
