#pragma once
// What every engine that keeps its finds in a result store shares: the source's DiskHandle, the
// store, the callbacks, and the interface slots that only ask the store or the recovery writer
// (folder listing, counts, item paths, type lists, recovery and preview into PreviewTargetPath). An engine adds how it
// opens and scans, where its folders are filed and how its records' data lie (PlanRecovery).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/recovery_engine_stubs.h"
#include "engine/core/recovery_writer.h"
#include "engine/core/sector_reader.h"
#include "engine/store/preview_files.h"
#include "engine/store/scan_result_store.h"

class CStoreBackedEngine : public CRecoveryEngineStubs, protected DiskRecoverySource {
 public:
  CStoreBackedEngine() = default;
  ~CStoreBackedEngine() override;
  CStoreBackedEngine(const CStoreBackedEngine&) = delete;
  CStoreBackedEngine& operator=(const CStoreBackedEngine&) = delete;

  // All three open the source's handle (OpenShared through a copy of the given device's) and
  // give it to OpenVolume, also when that failed; an engine that KeepsOpenedSource answers 0
  // and changes nothing.
  int32_t OpenImage(const std::string& imagePath, uint16_t driveLetter) override;
  int32_t OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  int32_t OpenShared(const SharedSource& shared) override;
  int32_t SetProgressCallback(ScanProgressCallback scanCallback,
                              RecoverProgressCallback recoverCallback, void* context,
                              int32_t scale) override;
  // Without a store (nothing scanned yet) a folder holds nothing: 0 and no records.
  int32_t GetFolderItems(const FoundFileRecord* folder, uint32_t depth, RecordList* out) override;
  int32_t CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth,
                            uint32_t* count) override;
  uint64_t GetItemCount() override;
  int32_t GetItemPath(const FoundFileRecord* record, std::string* path) override;
  int32_t RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) override;
  // Kept for the store, also for one that a later scan makes.
  int32_t SetListProgressCallback(ListProgressCallback callback, void* context) override;
  int32_t GetItemsByType(const std::string& filter, RecordList* out) override;
  int32_t Preview(const FoundFileRecord* record, std::string* extractedPath, uint8_t* buffer,
                  uint32_t* length, PreviewProgressCallback callback, void* context) override;

 protected:
  // The source just opened into disk_.
  struct OpenedSource {
    int32_t handleResult = 0;  // the open's result
    bool image = false;
    int32_t diskIndex = 0;
    uint64_t startSector = 0;  // of the partition, in units
    uint64_t sectorCount = 0;  // an image's: its units, 0 when it did not open
    // What the source is read in: the disk's own sector size (its geometry's, 512 without
    // one), 512 for an image file and for a disk that did not open.
    uint32_t unitBytes = 512;
    uint16_t driveLetter = 0;
  };
  // The engine's part of opening: what it reads from the opened source.
  virtual int32_t OpenVolume(const OpenedSource& source) = 0;
  virtual bool KeepsOpenedSource() const { return false; }

  // The id under which a folder's children are filed (with its depth); null: the root.
  virtual uint32_t FolderId(const FoundFileRecord* folder) const {
    return folder != nullptr ? folder->itemId : 0;
  }
  // False for an engine whose records all lie in the root: it lists nothing for any other
  // folder and answers 0 for it.
  virtual bool HasFolders() const { return true; }
  // What SetListProgressCallback answers while there is no store to give the callback to.
  virtual int32_t ListCallbackWithoutStore() const { return winerr::kInvalidParameter; }

  // The store's next record slot (cleared, its index set), one of this engine's records of
  // that kind; null when the store takes no more.
  FoundFileRecord* NewRecord(uint32_t engineKind, bool isFolder, uint32_t contentCheck);

  DiskHandle* RecoveryDisk() override { return &disk_; }

  DiskHandle disk_;
  std::unique_ptr<CScanResultStore> store_;
  uint16_t driveLetter_ = 0;

  int32_t scale_ = 100;
  ScanProgressCallback scanCallback_ = nullptr;
  RecoverProgressCallback recoverCallback_ = nullptr;
  void* callbackContext_ = nullptr;
  ListProgressCallback listCallback_ = nullptr;
  void* listContext_ = nullptr;

 private:
  // The store's answer for the folder's key, or the engine's own when the store has none.
  int32_t AskFolder(const FoundFileRecord* folder, uint32_t depth, bool hasOut,
                    const std::function<int32_t(RelationKey)>& ask);
};
