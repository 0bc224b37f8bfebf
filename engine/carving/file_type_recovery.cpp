/*
 * Records carved files in the engine's own result store and plans their recovery from it. An open
 * call sets up the source handle, the sector size and the store; CarveSector then takes one swept
 * sector at a time, has CarveBuffer measure the file and adds a record. PlanRecovery later turns a
 * record's first sector and size back into a byte range of the source. The carve state and the
 * record cap's flag persist between sectors, so what one sector yields can depend on those before
 * it.
 */
#include "engine/carving/file_type_recovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/carving/file_type_table.h"
#include "engine/store/scan_result_store.h"
#include "platform/win_error.h"

namespace {

// The largest sector size that PlanRecovery accepts.
constexpr uint32_t kCopyBytes = 65536;

// Types whose header size may be wrong or whose sectors may hold further files: the sweep
// goes on with the next sector instead of jumping over them.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A true answer makes CarveSector report a step of one sector, whatever length was measured.
bool AdvancesOneSector(uint32_t type) {
  switch (type) {
    case kFileTypeDoc: case kFileTypeOle: case kFileTypeXls: case kFileTypePpt:
    case kFileTypeWav: case kFileTypeAvi: case kFileTypeWmv: case kFileTypeSwf:
    case kFileTypeBmp: case kFileTypeCab: case kFileTypeTtf: case kFileTypeIco:
      return true;
    default:
      return false;
  }
}

}  // namespace

CFileTypeRecovery::~CFileTypeRecovery() = default;

int32_t CFileTypeRecovery::OpenStore(const std::string& name) {
  // A store reopened under its own name (a resume, the sweep's periodic save) goes on with the
  // same scan, whose cap may already have kept a file out.
  if (!store_ || BaseName(store_->RecordPath()) != name) capRefused_ = false;
  // The old store is closed before the new one opens, since both may go by the same name. The cap
  // flag above has to be settled earlier still, while the old store can tell its path.
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  // Set before Open, so that the callback is already in place while the store opens.
  if (listCallback_ != nullptr) store_->SetListProgressCallback(listCallback_, listContext_);
  return store_->Open(name);
}

// The extent is kept even when the source failed to open; only the store depends on the handle.
// The start sector also numbers the store's name.
int32_t CFileTypeRecovery::OpenVolume(const OpenedSource& source) {
  startSector_ = source.startSector;
  sectorCount_ = source.sectorCount;
  driveLetter_ = source.driveLetter;
  if (source.handleResult != 0) return source.handleResult;
  return OpenStore(MakeRecordFileName(kCarveScanPrefix, static_cast<int64_t>(startSector_)));
}

// The fallback store name is numbered by startSector_, so SetPartitionExtent has to come before
// this call if the name is to carry the partition's start.
int32_t CFileTypeRecovery::OpenDiskForDeepScan(int32_t sectorSize, int32_t diskIndex,
                                               const char* scanName, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize;
  return OpenDeepScanStore(OpenPhysicalDisk(&disk_, diskIndex), scanName,
                           static_cast<int64_t>(startSector_));
}

// An image's fallback name is numbered 0, whatever extent is set.
int32_t CFileTypeRecovery::OpenImageForDeepScan(int32_t sectorSize, const char* scanName,
                                                uint16_t driveLetter,
                                                const std::string& imagePath) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize;
  return OpenDeepScanStore(OpenImageFile(&disk_, imagePath), scanName, 0);
}

int32_t CFileTypeRecovery::OpenSharedForDeepScan(int32_t sectorSize, const char* scanName,
                                                 const SharedSource& source) {
  // Without an already opened device the engine opens a handle of its own: by disk index when
  // there is no image path, else by that path.
  if (source.device == nullptr) {
    return source.imagePath.empty()
               ? OpenDiskForDeepScan(sectorSize, source.diskIndex, scanName, source.driveLetter)
               : OpenImageForDeepScan(sectorSize, scanName, source.driveLetter, source.imagePath);
  }
  driveLetter_ = source.driveLetter;
  sectorSize_ = sectorSize;
  const bool image = !source.imagePath.empty();
  return OpenDeepScanStore(image ? ShareImageFile(&disk_, *source.device)
                                 : SharePhysicalDisk(&disk_, *source.device),
                           scanName, image ? 0 : static_cast<int64_t>(startSector_));
}

// The store under the scan's name, or a new name numbered by the source's start.
int32_t CFileTypeRecovery::OpenDeepScanStore(int32_t openResult, const char* scanName,
                                             int64_t logNumber) {
  // A failed open returns before OpenStore, so a store that was open before stays as it was.
  if (openResult != 0) return openResult;
  return OpenStore(scanName != nullptr && *scanName != '\0'
                       ? std::string(scanName)
                       : MakeRecordFileName(kCarveScanPrefix, logNumber));
}

void CFileTypeRecovery::SetPartitionExtent(uint64_t startSector, uint64_t sectorCount) {
  startSector_ = startSector;
  sectorCount_ = sectorCount;
}

// The hooks are kept twice: the base class gets them, and the carve context gets a copy because
// the length rules reach them only through it.
int32_t CFileTypeRecovery::SetProgressCallback(ScanProgressCallback scanCallback,
                                               RecoverProgressCallback recoverCallback,
                                               void* context, int32_t scale) {
  CStoreBackedEngine::SetProgressCallback(scanCallback, recoverCallback, context, scale);
  CarveContext& ctx = carve_.context();
  ctx.scale = scale;
  ctx.scanCallback = scanCallback;
  ctx.recoverCallback = recoverCallback;
  ctx.callbackContext = context;
  return winerr::kSuccess;
}

int32_t CFileTypeRecovery::CarveSector(int32_t sectorSize, const uint8_t* sector,
                                       int32_t byteCount, uint64_t sectorNumber,
                                       uint64_t sectorsDone, uint64_t totalSectors,
                                       int32_t remainingSeconds, DiskHandle* disk,
                                       uint64_t* advance, uint64_t* filesFound) {
  sectorSize_ = sectorSize;
  // Held until the return, so that CarveBuffer and the rules it calls find this engine's context,
  // with the flags left by its previous carve.
  const CarveBinding bound(carve_);
  // A full store does not stop the carving at once. With a cap of 1000 and 1000 records,
  // candidates are still measured until one proves to be a file; that one is dropped and sets
  // capRefused_, which lets RecordCapReached tell a scan that lost files from one that just filled
  // up.
  const bool full = store_ && store_->RecordCount() >= recordCap_;
  // Once the cap has kept one file out, the rest of the sweep carves nothing.
  if (full && capRefused_) return kNoFileHere;
  CarveCandidate candidate;
  candidate.disk = disk;
  candidate.sectorSize = sectorSize;
  candidate.bytes = sector;
  candidate.byteCount = byteCount;
  candidate.startSector = sectorNumber;
  // Carved files stay inside the partition being swept.
  candidate.endSector =
      sectorCount_ != 0 && startSector_ <= UINT64_MAX - sectorCount_ ? startSector_ + sectorCount_ : 0;
  candidate.sectorsDone = sectorsDone;
  candidate.totalSectors = totalSectors;
  candidate.remainingSeconds = remainingSeconds;
  candidate.filesFound = filesFound != nullptr ? *filesFound : 0;
  CarvedFile carved;
  const int32_t rc = CarveBuffer(candidate, &carved);
  // Covers both no file and a cancel: neither leaves a record or touches the caller's step and
  // count.
  if (rc != 0) return rc;
  if (!store_) return winerr::kInvalidParameter;
  if (full) {
    capRefused_ = true;
    return kNoFileHere;
  }

  FoundFileRecord* record = NewRecord(kEngineCarving, false, 1);
  if (record == nullptr) return kNoFileHere;
  record->clusterBytes = kClusterBytesNone;
  record->size = carved.length;
  // An absolute sector of the source, which PlanRecovery multiplies by the sector size to find the
  // data.
  record->entrySector = sectorNumber;
  SetRecordName(record, carved.name);
  const uint32_t index = record->recordIndex;
  store_->AddRelation(0, index, 0, nullptr);

  // The length is rounded up to whole sectors: 1300 bytes at 512 per sector let the sweep step 3.
  // A length of 0 still gives 1, so the sweep moves on.
  if (advance != nullptr) {
    const uint64_t ss = sectorSize > 0 ? static_cast<uint64_t>(sectorSize) : 512;
    *advance = AdvancesOneSector(carved.typeId) ? 1
                                                : std::max<uint64_t>(1, (carved.length + ss - 1) / ss);
  }
  if (filesFound != nullptr) ++*filesFound;
  return winerr::kSuccess;
}

// Without a store there is nothing to write, which counts as success.
int32_t CFileTypeRecovery::FlushResults() { return store_ ? store_->Flush() : 0; }

// The thumbnail case works one way only: a listed "thm" is repeated by a carved "jpg", but a
// listed "jpg" is not repeated by a "thm".
bool CFileTypeRecovery::RepeatsListedFile(std::string_view listedExtension,
                                          std::string_view ownExtension) const {
  return listedExtension == ownExtension || (listedExtension == "thm" && ownExtension == "jpg");
}

// The carved bytes from the record's first sector on.
int32_t CFileTypeRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  // The address below is right only if this is the sector size the scan counted its sectors in;
  // sectorSize_ comes from the open or from the last CarveSector call.
  const uint64_t ss = ReadUnitBytes();
  if (ss > kCopyBytes) return winerr::kInvalidParameter;
  plan->SetLength(record.size);
  plan->QuietWhenEmpty();
  uint64_t at = 0;
  // Sector 2048 at 512 bytes begins at byte 1048576. A product past 64 bits is refused, since a
  // wrapped one would point at unrelated data.
  if (__builtin_mul_overflow(uint64_t{record.entrySector}, ss, &at)) return winerr::kInvalidParameter;
  plan->EndWith(winerr::kReadFault);
  plan->AddSource(at, record.size);
  return winerr::kSuccess;
}
