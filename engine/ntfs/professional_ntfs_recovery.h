#pragma once
// The deep NTFS engine: rebuilds files and folders from FILE records that the deep scan's sweep
// meets anywhere on a partition, without trusting the volume's $MFT to be complete or current.
// Every swept file record (deleted or not) becomes a record of its own store ("Pro_Ntfs_");
// parent folders are read through the run list of the $MFT that holds the record (the volume's
// own from its boot sector, or any other "$MFT" record the sweep met), else on the assumption
// of an unfragmented $MFT around the record, in the NTFS volume the record lies in (on a whole
// disk: a partition of its table, or a boot sector or backup boot sector the sweep met). File
// data is read only where the volume's own sectors confirm it; records in a known $MFTMirr are
// listed only where the $MFT lost its own. Folders that cannot be read as folder records become
// "LostFolder<n>" folders in the root. The files of a volume left behind under a live one (a
// partition moved right) go into a folder of their own in the root, and none whose clusters the
// live volume has allocated is recovered.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/recovery_writer.h"
#include "engine/ntfs/ntfs_compressed_stream.h"
#include "engine/ntfs/ntfs_found_record.h"
#include "engine/ntfs/ntfs_volume_map.h"
#include "engine/structures/ntfs_structures.h"
#include "engine/core/sweep_consumer.h"
#include "engine/store/scan_result_store.h"
#include "engine/store/deep_scan_part.h"
#include "engine/core/sector_reader.h"
#include "platform/block_devices.h"
#include "platform/win_error.h"

class CProfessionalNtfsRecovery : public CDeepScanPart {
 public:
  CProfessionalNtfsRecovery();

  // An unreadable boot sector only leaves the volume's layout to be guessed.
  int32_t OpenForDeepScan(const SharedSource& source) override {
    const int32_t rc = CDeepScanPart::OpenForDeepScan(source);
    return rc != 0 && !volumes_.open() ? rc : 0;
  }
  // Its own records and the quick NTFS engine's: the first cluster of each file record's first
  // data run, the file records read through ReadFirstDataRuns.
  void FindFirstDataSectors(std::vector<FirstSectorQuery>* queries,
                            uint32_t sourceSectorBytes) override;

  // The sweep's side (professional_ntfs_sweep.cpp): it takes the sectors that open a FILE
  // record and lists the records of files.
  const char* SweepStorePrefix() const override { return kDeepNtfsScanPrefix; }
  int32_t BeginSweep(const SweepStart& start) override;
  SweepAnswer OfferSector(const SweptSector& sector, uint64_t* step) override;
  int32_t BuildSweepResults() override { return BuildTree(); }
  bool MarksDeletedFiles() const override { return true; }

 private:
  using Placement = NtfsPlacement;
  // The file data of a found record gathered for reading (recovery and preview).
  using Extent = NtfsStreamExtent;  // its lcn: the cluster on the file's volume
  struct FileData {
    bool resident = false;
    std::vector<uint8_t> residentData;
    uint64_t size = 0;
    uint64_t initializedSize = 0;
    std::vector<Extent> extents;  // in VCN order
    uint64_t volumeStart = 0;     // absolute sector of the volume's cluster 0
    uint32_t clusterBytes = 0;
    uint16_t dataFlags = 0;  // the first extent's attribute flags and compression unit
    uint8_t compressionUnit = 0;
  };
  // LoadFoundFile's answer for a file whose placement no sector of its volume confirms.
  static constexpr int32_t kUnconfirmedPlacement = winerr::kFileNotFound;
  // A file record asked for by ReadFirstDataRuns: its sector (ours) and number; `found` and
  // `first` are the answer (the first run, when ReadRecordDataRuns would give runs).
  struct FirstRunQuery {
    uint64_t entrySector = 0;
    uint32_t itemId = 0;
    bool found = false;
    DataRun first;
  };
  struct Folder {
    uint32_t number = 0;
    Placement placement;
    bool lost = true;
    bool resolved = false;  // level known
    bool listed = false;
    bool deleted = false;  // its record no longer in use
    uint32_t level = 0;  // folders between it and the root, itself included
    uint32_t parent = 0;
    uint64_t sector = 0;
    FileNameInfo name;
  };

  // nullptr: a new "Pro_Ntfs_" store; else reopen that record file. The store's Open result.
  int32_t BeginScan(const char* savedRecordFile);
  // A FILE record as found on the source, recordBytes long, changed in place (update
  // sequence); absoluteSector is its sector on the source. 0 (listed, skipped or nothing to
  // do), kNoFileRecord or kInvalidParameter (header fields out of bounds). Directory records are
  // not listed here: folders are listed by BuildTree as parents of the files.
  int32_t AddMftRecord(uint8_t* record, uint32_t recordBytes, uint64_t absoluteSector);
  // Lists the folders met as parents and flushes the store. 0 or the store's write error.
  int32_t BuildTree();
  // The data runs (on-disk form) of the unnamed $DATA of a found record's file record.
  int32_t ReadRecordDataRuns(const FoundFileRecord* record, std::vector<DataRun>* runs);
  // ReadRecordDataRuns for many records at once: they are read in position order, neighbours
  // in one request (a listing asks for tens of thousands of them).
  void ReadFirstDataRuns(std::vector<FirstRunQuery>* queries);
  // Reads the found record's file record again and checks that it is still that file (record
  // number, and the sequence number seen by the scan); kFileNotFound when it is not.
  int32_t LoadFoundFile(const FoundFileRecord& record, FileData* out);
  // `length` bytes of the file from `offset` (past the data's end or in holes: zeros).
  int32_t ReadFileData(const FileData& file, uint64_t offset, uint8_t* buffer, size_t length);

  // Keeps the source and notes the $MFT its boot sector names, if it has one.
  int32_t OpenVolume(const OpenedSource& source) override;
  void ForgetPlacements();
  bool LocateRecord(const Placement& placement, uint32_t number, uint64_t* sector) const {
    return volumes_.Locate(placement, number, sector);
  }
  int32_t ReadRecordAt(uint64_t sector, uint32_t recordBytes, std::vector<uint8_t>* record) {
    return volumes_.ReadRecordAt(sector, recordBytes, record);
  }
  int32_t ReadSourceBytes(uint64_t sector, uint32_t bytes, uint8_t* buffer, uint32_t* got) {
    return volumes_.ReadSourceBytes(sector, bytes, buffer, got);
  }
  int32_t DataRunsOfRecord(uint8_t* bytes, size_t size, uint32_t itemId,
                           std::vector<DataRun>* runs) const;
  void ReadFirstDataRunAlone(FirstRunQuery* query);
  uint32_t LevelOf(uint32_t number, const Placement& placement);
  size_t FolderFor(uint32_t number, const Placement& placement);
  void ReadFolder(Folder* folder);
  void ListFolder(Folder* folder);
  uint32_t CheckFirstCluster(const NtfsFoundRecord& found, const uint8_t* record,
                             const std::string& name, const Placement& placement);
  // Through the base record's attribute list (professional_ntfs_data.cpp): a name held by an
  // extension record, and the stream's extents from all its records.
  class PlacedRecordSource;
  friend class PlacedRecordSource;
  bool ExtensionName(const uint8_t* base, const NtfsFoundRecord& found, const Placement& placement,
                     FileNameInfo* name);
  int32_t CollectListedExtents(const uint8_t* base, size_t size, const NtfsFoundRecord& found,
                               const Placement& placement, FileData* out);
  void SeedFoldersFromStore();
  void FileLeftBehindApart();
  uint32_t ListLeftBehindFolder(uint64_t volumeStart, uint32_t id);
  bool ClaimedByLiveVolume(FileData* file);
  void SettlePlacements();
  bool PlaceListedRecord(const FoundFileRecord& record, uint32_t recordBytes, FileData* out) const;

  uint32_t FolderId(const FoundFileRecord* folder) const override {
    return folder != nullptr ? folder->itemId : kNtfsRecordRoot;
  }

  // Recovery: addresses are bytes of the source.
  uint32_t ReadUnitBytes() const override { return volumes_.sectorBytes(); }
  int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) override;

  // The source's start, size, sector size and record geometry, the volumes and $MFTs the scan
  // knows.
  NtfsVolumeMap volumes_;

  std::vector<Folder> folders_;                 // in the order met
  std::unordered_map<uint32_t, size_t> folderIndex_;
  // Absolute sector of a listed record -> its sequence number when the scan listed it.
  std::unordered_map<uint64_t, uint16_t> listedSequence_;
  std::vector<uint8_t> sweptRecord_;  // a swept record, copied to be changed in place
  // Files listed where no known $MFT or volume placed them, to be placed again once the sweep
  // has met the volume they lie in (its backup boot sector, after its records).
  struct Unsettled {
    uint64_t sector = 0;
    uint32_t recordIndex = 0;
    uint32_t number = 0;
    uint32_t recordBytes = 0;
  };
  std::vector<Unsettled> unsettled_;
  uint64_t settledAt_ = 0;  // the volume map's learnt() when the files were last placed again
};
