#pragma once
// The engine of files found by their signature. It sweeps nothing itself: the deep scan hands
// it every sector that no file-system engine claimed (CarveSector), and it records each carved
// file at the root of its own result store. Afterwards it lists, collects, recovers and
// previews those records.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/carving/carve_context.h"
#include "engine/core/recovery_writer.h"
#include "engine/core/sweep_consumer.h"
#include "engine/core/sector_reader.h"
#include "engine/store/deep_scan_part.h"

// Its Scan is not supported.
class CFileTypeRecovery : public CDeepScanPart {
 public:
  ~CFileTypeRecovery() override;

  // Also into the carve context, where the length rules report through them.
  int32_t SetProgressCallback(ScanProgressCallback scanCallback,
                              RecoverProgressCallback recoverCallback, void* context,
                              int32_t scale) override;
  // Carved files lie in the root: they have no folder path.
  int32_t GetItemPath(const FoundFileRecord*, std::string*) override { return 0; }
  // It opens when the sweep begins (BeginSweep), with the sweep's store.
  int32_t OpenForDeepScan(const SharedSource&) override { return winerr::kSuccess; }
  // A camera's .thm thumbnail is a JPEG file: carved, it is a .jpg.
  bool RepeatsListedFile(std::string_view listedExtension,
                         std::string_view ownExtension) const override;

  // The deep scan's opens: the source into the engine's own handle and a store under the
  // given record file name (a new name when none is given).
  int32_t OpenDiskForDeepScan(int32_t sectorSize, int32_t diskIndex, const char* scanName,
                              uint16_t driveLetter);
  int32_t OpenImageForDeepScan(int32_t sectorSize, const char* scanName, uint16_t driveLetter,
                               const std::string& imagePath);
  // Either of the two on the source the deep scan opened (source.device).
  int32_t OpenSharedForDeepScan(int32_t sectorSize, const char* scanName,
                                const SharedSource& source);
  // The partition that carved files must stay inside (a resumed deep scan opens the whole
  // disk and tells the partition here). A count of 0: the whole source.
  void SetPartitionExtent(uint64_t startSector, uint64_t sectorCount);

  // One swept sector: 0 when a file starts here and was recorded (*advance = the sectors the
  // sweep may skip, *filesFound + 1), kNoFileHere when none does or the cap keeps it out
  // (*advance untouched), CancelCode when the user stopped while the file was measured
  // (nothing recorded).
  int32_t CarveSector(int32_t sectorSize, const uint8_t* sector, int32_t byteCount,
                      uint64_t sectorNumber, uint64_t sectorsDone, uint64_t totalSectors,
                      int32_t remainingSeconds, DiskHandle* disk, uint64_t* advance,
                      uint64_t* filesFound);

  // Carved files one scan records at most. Past it a disk of look-alike sectors would give
  // millions of records (346 bytes each in the scan folder and again in every list of them).
  static constexpr uint32_t kDefaultRecordCap = 1000000;
  // A store that already holds `cap` records (a resumed scan counts its saved ones) records
  // no more carved files.
  void SetRecordCap(uint32_t cap) override { recordCap_ = cap; }
  // The cap, once a file was found that it kept out; else 0.
  uint32_t RecordCapReached() override { return capRefused_ ? recordCap_ : 0; }

  CScanResultStore* store() { return store_.get(); }
  // This engine's carving state: its sweeps' flags and streams, its progress hooks.
  const CarveContext& carveContext() const { return carve_.context(); }
  // Writes the records found so far and their lists to the scan's files.
  int32_t FlushResults();

  // The sweep's side (file_type_sweep.cpp): every sector that no file-system engine took.
  const char* SweepStorePrefix() const override;
  int32_t BeginSweep(const SweepStart& start) override;
  SweepAnswer OfferSector(const SweptSector& sector, uint64_t* step) override;
  void NoteEmptySector() override;
  int32_t BuildSweepResults() override { return FlushResults(); }

 private:
  // Keeps the extent and, once the source is open, a new store for it.
  int32_t OpenVolume(const OpenedSource& source) override;
  int32_t OpenStore(const std::string& name);
  // BeginSweep's open: the source, and a new store or the interrupted scan's.
  int32_t OpenForSweep(const SweepStart& start);
  int32_t OpenDeepScanStore(int32_t openResult, const char* scanName, int64_t logNumber);
  bool HasFolders() const override { return false; }
  // OfferSector's carve of a sector that a rule may answer.
  SweepAnswer CarveOfferedSector(const SweptSector& sector, uint64_t* step);

  // Recovery: addresses are bytes of the source.
  uint32_t ReadUnitBytes() const override {
    return sectorSize_ > 0 ? static_cast<uint32_t>(sectorSize_) : 512u;
  }
  int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) override;

  CarveState carve_;
  uint64_t startSector_ = 0;
  uint64_t sectorCount_ = 0;
  int32_t sectorSize_ = 512;
  bool plainSweep_ = false;
  SweptSectorLender* readAhead_ = nullptr;  // the running sweep's, lent to the read-ons
  uint32_t recordCap_ = kDefaultRecordCap;
  bool capRefused_ = false;
};
