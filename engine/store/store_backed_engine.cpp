/*
 * Gives a scanning engine everything that does not depend on its file system: opening the source,
 * handing out record slots, answering list queries, and previewing. An open fills disk_ and passes
 * control to the engine's OpenVolume; a scan then takes slots from store_ through NewRecord, and
 * later queries read that same store. Folder queries flush the store first and turn a folder and
 * depth into the key its children were filed under. Preview takes a plan from PlanRecovery and
 * streams its bytes through this object into a file or the caller's buffer. Until store_ exists,
 * queries return early.
 */
#include "engine/store/store_backed_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"

// The store goes first: its Close writes the waiting records, and the disk handle is released only
// after that.
CStoreBackedEngine::~CStoreBackedEngine() {
  if (store_) store_->Close();
  store_.reset();
  CloseDisk(&disk_);
}

int32_t CStoreBackedEngine::OpenImage(const std::string& imagePath, uint16_t driveLetter) {
  return OpenShared(ImageFileSource(imagePath, driveLetter));
}

int32_t CStoreBackedEngine::OpenDisk(int32_t diskIndex, uint64_t startSector,
                                     uint64_t sectorCount, uint16_t driveLetter) {
  return OpenShared(DiskSource(diskIndex, startSector, sectorCount, driveLetter));
}

// A non-empty imagePath decides for an image, so the disk index and sector range are then ignored.
// In either branch a given device is shared instead of being opened again by path or index.
int32_t CStoreBackedEngine::OpenShared(const SharedSource& shared) {
  if (KeepsOpenedSource()) return winerr::kSuccess;
  OpenedSource source;
  source.driveLetter = shared.driveLetter;
  if (!shared.imagePath.empty()) {
    source.image = true;
    source.handleResult = shared.device ? ShareImageFile(&disk_, *shared.device)
                                        : OpenImageFile(&disk_, shared.imagePath);
    source.sectorCount = source.handleResult == 0 ? disk_.totalSectors : 0;
    return OpenVolume(source);
  }
  source.handleResult = shared.device ? SharePhysicalDisk(&disk_, *shared.device)
                                      : OpenPhysicalDisk(&disk_, shared.diskIndex);
  if (source.handleResult == 0) source.unitBytes = disk_.device.SectorSize();
  source.diskIndex = shared.diskIndex;
  source.startSector = shared.startSector;
  source.sectorCount = shared.sectorCount;
  return OpenVolume(source);
}

// The engine must fill in the rest of the slot before it asks for another or runs a folder query,
// because the next slot or a Flush ends the pointer's life.
FoundFileRecord* CStoreBackedEngine::NewRecord(uint32_t engineKind, bool isFolder,
                                               uint32_t contentCheck) {
  FoundFileRecord* slot = store_ ? store_->NextRecordSlot() : nullptr;
  if (slot == nullptr) return nullptr;
  slot->driveLetter = driveLetter_;
  slot->engineKind = engineKind;
  slot->isFolder = isFolder ? 1 : 0;
  slot->contentCheck = contentCheck;
  return slot;
}

int32_t CStoreBackedEngine::SetProgressCallback(ScanProgressCallback scanCallback,
                                                RecoverProgressCallback recoverCallback,
                                                void* context, int32_t scale) {
  scanCallback_ = scanCallback;
  recoverCallback_ = recoverCallback;
  callbackContext_ = context;
  scale_ = scale;
  return winerr::kSuccess;
}

// Null with depth 0 means the root. Null at another depth is an error for an engine with folders,
// but an empty success for one without. On the early success returns ask never runs, so the
// caller's list or count keeps the value it came with.
int32_t CStoreBackedEngine::AskFolder(const FoundFileRecord* folder, uint32_t depth,
                                      bool hasOut,
                                      const std::function<int32_t(RelationKey)>& ask) {
  const bool root = folder == nullptr && depth == 0;
  if ((folder == nullptr && !root && HasFolders()) || !hasOut) return winerr::kInvalidParameter;
  if (!store_) return winerr::kSuccess;
  store_->Flush();
  if (!root && !HasFolders()) return winerr::kSuccess;
  // With the default FolderId, a folder with itemId 7 at depth 2 gives (2 << 32) | 7 = 8589934599,
  // and the root gives 0.
  return ask(MakeRelationKey(depth, FolderId(folder)));
}

int32_t CStoreBackedEngine::GetFolderItems(const FoundFileRecord* folder, uint32_t depth,
                                           RecordList* out) {
  return AskFolder(folder, depth, out != nullptr,
                   [&](RelationKey key) { return store_->GetFolderItems(key, out); });
}

int32_t CStoreBackedEngine::CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth,
                                              uint32_t* count) {
  return AskFolder(folder, depth, count != nullptr,
                   [&](RelationKey key) { return store_->CountSubtreeFiles(key, count); });
}

// Counts what this store added since it was opened; records loaded from an earlier session are not
// included.
uint64_t CStoreBackedEngine::GetItemCount() { return store_ ? store_->RecordsAdded() : 0; }

int32_t CStoreBackedEngine::GetItemPath(const FoundFileRecord* record, std::string* path) {
  if (!store_ || record == nullptr || path == nullptr) return winerr::kInvalidParameter;
  return store_->GetItemPath(record, path);
}

int32_t CStoreBackedEngine::SetListProgressCallback(ListProgressCallback callback,
                                                    void* context) {
  // Stored before the store check, so the callback is kept even when the call returns the engine's
  // no-store answer.
  listCallback_ = callback;
  listContext_ = context;
  if (!store_) return ListCallbackWithoutStore();
  store_->SetListProgressCallback(callback, context);
  return winerr::kSuccess;
}

int32_t CStoreBackedEngine::GetItemsByType(const std::string& filter, RecordList* out) {
  if (!store_) return winerr::kSuccess;
  // Handed over again on each query because the store may have been made after the callback was
  // set.
  store_->SetListProgressCallback(listCallback_, listContext_);
  return store_->GetItemsByType(filter, out);
}

int32_t CStoreBackedEngine::RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) {
  return RecoverFoundItemInto(this, this, record, output, recoverCallback_, callbackContext_);
}

// The record's data as its recovery plan gives it, into the preview file or the buffer.
int32_t CStoreBackedEngine::Preview(const FoundFileRecord* record, std::string* extractedPath,
                                    uint8_t* buffer, uint32_t* length,
                                    PreviewProgressCallback callback, void* context) {
  // rc carries the first failure past the later steps instead of returning, so the closing
  // callback and *length are served on every path.
  int32_t rc = winerr::kSuccess;
  uint32_t copied = 0;
  const uint32_t capacity = length ? *length : 0;
  if (extractedPath) extractedPath->clear();
  if (record == nullptr || record->isFolder) rc = winerr::kInvalidParameter;
  RecoveryPlan plan;
  if (rc == 0) rc = PlanRecovery(*record, &plan);
  const std::string target = rc == 0 ? PreviewTargetPath(RecordName(*record)) : std::string();
  // An empty target selects the buffer, which limits the stream: a 10000-byte plan with a capacity
  // of 4096 streams 4096 bytes, while a preview file gets all 10000.
  const uint64_t total = target.empty() ? std::min<uint64_t>(plan.length(), capacity) : plan.length();
  const auto progress = [&](uint64_t done) {
    // The percentage is of the bytes to be streamed, not of the plan: 2048 of 4096 reports 50. The
    // callback's answer goes back to the stream; without a callback it is 0.
    return callback ? callback(context, static_cast<int32_t>(done * 100 / total), 0) : 0;
  };
  if (rc == 0 && !target.empty()) {
    // The target's folder (ScanLog, or this run's media folder in it) is opened once and every
    // step is taken through its descriptor: a link put in its place meanwhile leads nowhere.
    const size_t slash = target.rfind('/');
    const OwnFolder folder(target.substr(0, slash), true);
    const std::string name = target.substr(slash + 1);
    WritableFile file;
    rc = folder.error();
    if (rc == 0) rc = file.CreateFreshIn(folder.fd(), name);
    if (rc == 0) {
      uint64_t at = 0;
      rc = StreamRecoveryPlan(this, plan, total, [&](const uint8_t* data, size_t n, uint64_t done) {
        // A write error takes precedence over the callback's answer, and progress is not reported
        // for a block that failed to write.
        const int32_t written = file.WriteAt(at, data, n);
        at += n;
        return written != 0 ? written : progress(done);
      });
      file.Close();
    }
    // The path is published only after a complete stream. A failure or a stop by the callback
    // removes the partial file, unless the folder itself could not be opened.
    if (rc == 0) {
      if (extractedPath) *extractedPath = target;
    } else if (folder.error() == 0) {
      folder.Remove(name);
    }
  } else if (rc == 0) {
    // A null buffer is accepted with capacity 0, where total is 0 as well.
    if (buffer == nullptr && capacity > 0) {
      rc = winerr::kInvalidParameter;
    } else {
      rc = StreamRecoveryPlan(this, plan, total, [&](const uint8_t* data, size_t n, uint64_t done) {
        std::memcpy(buffer + copied, data, n);
        // The cast loses nothing, since total is at most the 32-bit capacity.
        copied += static_cast<uint32_t>(n);
        return progress(done);
      });
    }
  }
  if (callback && rc > 0) callback(context, 100, rc);
  // On entry *length is the buffer's capacity, on return the bytes copied into it: 0 for a file
  // preview, and the part already copied when a buffer preview ends early.
  if (length) *length = copied;
  return rc;
}
