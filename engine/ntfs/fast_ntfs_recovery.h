#pragma once
// The quick NTFS engine: reads a volume's $MFT from start to end and lists every deleted file
// record, filed under its parent folder; the folders on the way to the root are listed after
// the files, and folders that can no longer be read as folder records become "LostFolder%d"
// folders in the root. It also hands out the volume's free extents for the deep scan.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/recovery_writer.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/store/first_sector_checks.h"
#include "engine/store/scan_result_store.h"
#include "engine/store/store_backed_engine.h"
#include "engine/core/sector_reader.h"

class CFastNtfsRecovery : public CStoreBackedEngine {
 public:
  // The $MFT read from start to end (or the saved scan reopened).
  int32_t Scan(const char* savedRecordFile) override;
  // The free clusters of the $Bitmap.
  int32_t GetNextFreeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) override;
  int32_t BuildAllocationBitmap() override;
  uint32_t VolumeSectorBytes() const override { return volume_.bytesPerSector(); }

  const NtfsVolume& volume() const { return volume_; }
  CScanResultStore* store() { return store_.get(); }

 private:
  // A folder met on the way from a listed file to the root.
  struct FolderState {
    uint32_t depth = 0;   // depth of the folder's children
    uint32_t parent = 0;  // valid folders only
    bool lost = false;    // unreadable, not a folder, or closing a loop
  };

  // Opens the volume: its boot sector and the run list of its $MFT.
  int32_t OpenVolume(const OpenedSource& source) override;
  int32_t ScanMft();
  void ProcessMftChunk(uint64_t firstRecord, uint32_t count, uint8_t* buffer);
  void ListDeletedRecord(uint64_t number, uint8_t* record);
  void AddFolder(uint32_t number);
  void AddLostFolder(uint32_t number);
  uint32_t ResolveParent(uint32_t parent);
  void AddPendingParent(uint32_t number);
  bool ReadFolderLink(uint32_t number, uint32_t* parent);
  void FillFromFile(FoundFileRecord* out, uint64_t number, const NtfsFileInfo& info,
                    bool isFolder);
  // 1 or 0 now, or -1 when the file's first sector must be read (noted in firstSectors_).
  int32_t CheckFirstCluster(const FoundFileRecord& record, const NtfsFileInfo& info);
  void CheckPendingFirstClusters();
  int32_t ReportScan(int32_t percent, int32_t remainingSeconds);

  // Reads the found file's record again; fails (kFileNotFound) when the record now holds
  // something else: a reused record is never recovered as the old file.
  int32_t LoadFoundFile(const FoundFileRecord& record, NtfsFileInfo* info);

  uint32_t FolderId(const FoundFileRecord* folder) const override {
    return folder != nullptr ? folder->itemId : kNtfsRecordRoot;
  }
  // The store comes with the scan; the callback waits for it.
  int32_t ListCallbackWithoutStore() const override { return winerr::kSuccess; }

  // Recovery: addresses are bytes of the source.
  uint32_t ReadUnitBytes() const override { return volume_.readUnit(); }
  int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) override;

  NtfsVolume volume_;
  uint64_t sectorCount_ = 0;  // in the volume's sectors
  uint32_t sourceSectorBytes_ = 512;

  std::vector<uint32_t> pendingParents_;
  std::unordered_set<uint32_t> pendingSet_;
  std::unordered_map<uint32_t, FolderState> folders_;
  // Sequence numbers of the listed records: a record reused since the scan is not recovered.
  std::unordered_map<uint32_t, uint16_t> listedSequence_;
  std::unique_ptr<FirstSectorChecks> firstSectors_;
};
