#pragma once
// The engine of files found by their signatures. It does not sweep by itself: the deep scan
// hands it every sector that is neither an NTFS file record nor a FAT directory sector.
#include <memory>
#include <string>

#include "engine/recovery_engine_stubs.h"
#include "engine/scan_result_store.h"
#include "engine/sector_reader.h"

class CFileTypeRecovery : public CRecoveryEngineStubs {
 public:
  CFileTypeRecovery();
  ~CFileTypeRecovery() override;

  int32_t OpenImage(const std::string& imagePath, uint16_t driveLetter) override;
  int32_t OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  int32_t SetProgressCallback(ScanProgressCallback scanCallback,
                              RecoverProgressCallback recoverCallback, void* context,
                              int32_t scale) override;
  int32_t GetFolderItems(const FoundFileRecord* folder, uint32_t depth, RecordList* out) override;
  int32_t CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t* count) override;
  uint64_t GetItemCount() override;
  int32_t Recover(const FoundFileRecord* record, const std::string& destination,
                  uint32_t separatorCount) override;
  int32_t SetListProgressCallback(ListProgressCallback callback, void* context) override;
  int32_t GetItemsByType(const std::string& filter, RecordList* out) override;
  int32_t Preview(const FoundFileRecord* record, std::string* extractedPath, uint8_t* buffer,
                  uint32_t* length, PreviewProgressCallback callback, void* context) override;

  int32_t OpenDiskForDeepScan(int32_t sectorSize, int32_t diskIndex, const char* scanName,
                              uint16_t driveLetter);
  int32_t OpenImageForDeepScan(int32_t sectorSize, const char* scanName, uint16_t driveLetter,
                               const std::string& imagePath);
  // 0 when a file was recorded (advance = sectors to jump), 87 when none starts here,
  // CancelCode when the user stopped.
  int32_t CarveSector(int32_t sectorSize, const uint8_t* sector, int32_t byteCount,
                      uint64_t sectorNumber, uint64_t sectorsDone, uint64_t totalSectors,
                      int32_t remainingSeconds, DiskHandle* disk, uint64_t* advance,
                      uint64_t* filesFound);

  // Writes the records found so far and their lists to the scan's files.
  int32_t FlushResults();

 private:
  int32_t OpenStore(const std::string& name);
  // Copies the record's bytes to `out` (a file) and/or `buffer`; reports through `report`.
  template <typename Sink, typename Report>
  int32_t CopyCarvedBytes(const FoundFileRecord& record, Sink sink, Report report);

  uint16_t driveLetter_ = 0;
  uint64_t startSector_ = 0;
  uint64_t sectorCount_ = 0;
  int32_t sectorSize_ = 512;
  DiskHandle disk_;
  std::unique_ptr<CScanResultStore> store_;
  int32_t scale_ = 0;
  ScanProgressCallback scanCallback_ = nullptr;
  RecoverProgressCallback recoverCallback_ = nullptr;
  ListProgressCallback listCallback_ = nullptr;
  void* listContext_ = nullptr;
  void* callbackContext_ = nullptr;
};
