#include "engine/carving/file_type_recovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/store/extension_lists.h"
#include "engine/carving/file_type_table.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kMaxPreviewPathChars = 260;
constexpr uint32_t kCopyBytes = 65536;

// Types whose header size may be wrong or whose sectors may hold further files: the sweep
// goes on with the next sector instead of jumping over them.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

CFileTypeRecovery::CFileTypeRecovery() { AcquireCarveBuffer(); }

CFileTypeRecovery::~CFileTypeRecovery() {
  // The process-wide context must not keep calling into a caller that went with this engine.
  CarveContext& ctx = GetCarveContext();
  if (ctx.scanCallback == scanCallback_ && ctx.recoverCallback == recoverCallback_ &&
      ctx.callbackContext == callbackContext_) {
    ctx.scanCallback = nullptr;
    ctx.recoverCallback = nullptr;
    ctx.callbackContext = nullptr;
    ctx.scale = 0;
  }
  if (store_) store_->Close();
  store_.reset();
  ReleaseCarveBuffer();
  CloseDisk(&disk_);
}

int32_t CFileTypeRecovery::OpenStore(const std::string& name) {
  // A store reopened under its own name (a resume, the sweep's periodic save) goes on with the
  // same scan, whose cap may already have kept a file out.
  if (!store_ || BaseName(store_->RecordPath()) != name) capRefused_ = false;
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  if (listCallback_ != nullptr) store_->SetListProgressCallback(listCallback_, listContext_);
  return store_->Open(name);
}

int32_t CFileTypeRecovery::OpenDisk(int32_t diskIndex, uint64_t startSector,
                                    uint64_t sectorCount, uint16_t driveLetter) {
  startSector_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  const int32_t rc = OpenPhysicalDisk(&disk_, diskIndex);
  if (rc != 0) return rc;
  return OpenStore(MakeRecordFileName(kCarveScanPrefix, static_cast<int64_t>(startSector)));
}

int32_t CFileTypeRecovery::OpenImage(const std::string& imagePath, uint16_t driveLetter) {
  startSector_ = 0;
  driveLetter_ = driveLetter;
  const int32_t rc = OpenImageFile(&disk_, imagePath);
  sectorCount_ = rc == 0 ? disk_.totalSectors : 0;
  if (rc != 0) return rc;
  return OpenStore(MakeRecordFileName(kCarveScanPrefix, 0));
}

int32_t CFileTypeRecovery::OpenDiskForDeepScan(int32_t sectorSize, int32_t diskIndex,
                                               const char* scanName, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize;
  const int32_t rc = OpenPhysicalDisk(&disk_, diskIndex);
  if (rc != 0) return rc;
  return OpenStore(scanName != nullptr && *scanName != '\0'
                       ? std::string(scanName)
                       : MakeRecordFileName(kCarveScanPrefix, static_cast<int64_t>(startSector_)));
}

int32_t CFileTypeRecovery::OpenImageForDeepScan(int32_t sectorSize, const char* scanName,
                                                uint16_t driveLetter,
                                                const std::string& imagePath) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize;
  const int32_t rc = OpenImageFile(&disk_, imagePath);
  if (rc != 0) return rc;
  return OpenStore(scanName != nullptr && *scanName != '\0'
                       ? std::string(scanName)
                       : MakeRecordFileName(kCarveScanPrefix, 0));
}

void CFileTypeRecovery::SetPartitionExtent(uint64_t startSector, uint64_t sectorCount) {
  startSector_ = startSector;
  sectorCount_ = sectorCount;
}

int32_t CFileTypeRecovery::SetProgressCallback(ScanProgressCallback scanCallback,
                                               RecoverProgressCallback recoverCallback,
                                               void* context, int32_t scale) {
  scanCallback_ = scanCallback;
  recoverCallback_ = recoverCallback;
  callbackContext_ = context;
  scale_ = scale;
  CarveContext& ctx = GetCarveContext();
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
  const bool full = store_ && store_->RecordCount() >= recordCap_;
  // Once the cap has kept one file out, the rest of the sweep carves nothing.
  if (full && capRefused_) return kNoFileHere;
  const uint64_t found = filesFound != nullptr ? *filesFound : 0;
  // Carved files stay inside the partition being swept.
  GetCarveContext().endSector =
      sectorCount_ != 0 && startSector_ <= UINT64_MAX - sectorCount_ ? startSector_ + sectorCount_ : 0;
  char name[kCarveNameBytes];  // written by CarveBuffer whenever it answers 0
  name[0] = '\0';
  uint32_t type = FILE_TYPE_NONE;
  uint64_t length = 0;
  const int32_t rc = CarveBuffer(sectorSize, disk, sector, byteCount, sectorNumber, sectorsDone,
                                 totalSectors, remainingSeconds, found, name, &type, &length);
  if (rc != 0) return rc;
  if (!store_) return winerr::kInvalidParameter;
  if (full) {
    capRefused_ = true;
    return kNoFileHere;
  }

  FoundFileRecord* record = store_->NextRecordSlot();
  ClearRecord(record);
  record->driveLetter = driveLetter_;
  record->engineKind = kEngineCarving;
  record->contentCheck = 1;
  record->recordIndex = store_->RecordCount();
  record->clusterBytes = kClusterBytesNone;
  record->size = length;
  record->entrySector = sectorNumber;
  SetRecordName(record, name);
  const uint32_t index = record->recordIndex;
  store_->AddRelation(0, index, 0, nullptr);

  if (advance != nullptr) {
    const uint64_t ss = sectorSize > 0 ? static_cast<uint64_t>(sectorSize) : 512;
    *advance = AdvancesOneSector(type) ? 1 : std::max<uint64_t>(1, (length + ss - 1) / ss);
  }
  if (filesFound != nullptr) ++*filesFound;
  return winerr::kSuccess;
}

int32_t CFileTypeRecovery::GetFolderItems(const FoundFileRecord* folder, uint32_t depth,
                                          RecordList* out) {
  if (!store_) return winerr::kSuccess;
  const int32_t flushed = store_->Flush();
  if (folder != nullptr || depth != 0 || out == nullptr) return winerr::kSuccess;
  (void)flushed;
  return store_->GetFolderItems(0, out);
}

int32_t CFileTypeRecovery::CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth,
                                             uint32_t* count) {
  if (!store_) return winerr::kSuccess;
  store_->Flush();
  if (folder != nullptr || depth != 0 || count == nullptr) return winerr::kSuccess;
  return store_->CountSubtreeFiles(0, count);
}

int32_t CFileTypeRecovery::FlushResults() { return store_ ? store_->Flush() : 0; }

uint64_t CFileTypeRecovery::GetItemCount() { return store_ ? store_->RecordsAdded() : 0; }

int32_t CFileTypeRecovery::SetListProgressCallback(ListProgressCallback callback, void* context) {
  listCallback_ = callback;
  listContext_ = context;
  if (!store_) return winerr::kInvalidParameter;
  store_->SetListProgressCallback(callback, context);
  return winerr::kSuccess;
}

int32_t CFileTypeRecovery::GetItemsByType(const std::string& filter, RecordList* out) {
  if (!store_) return winerr::kSuccess;
  return store_->GetItemsByType(filter, out);
}

int32_t CFileTypeRecovery::AppendItemsByType(const std::string& filter, RecordList* out) {
  if (!store_) return winerr::kSuccess;
  return store_->GetItemsByType(filter, out, CScanResultStore::TypeListSort::kAppendedOnly);
}

// The carved bytes from the record's first sector on.
int32_t CFileTypeRecovery::PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) {
  const uint64_t ss = ReadUnitBytes();
  if (ss > kCopyBytes) return winerr::kInvalidParameter;
  plan->SetLength(record.size);
  plan->QuietWhenEmpty();
  uint64_t at = 0;
  if (__builtin_mul_overflow(uint64_t{record.entrySector}, ss, &at)) return winerr::kInvalidParameter;
  plan->EndWith(winerr::kReadFault);
  plan->AddSource(at, record.size);
  return winerr::kSuccess;
}

int32_t CFileTypeRecovery::Recover(const FoundFileRecord* record, const std::string& destination,
                                   uint32_t separatorCount) {
  return RecoverFoundItem(this, this, record, destination, separatorCount, recoverCallback_,
                          callbackContext_);
}

int32_t CFileTypeRecovery::Preview(const FoundFileRecord* record, std::string* extractedPath,
                                   uint8_t* buffer, uint32_t* length,
                                   PreviewProgressCallback callback, void* context) {
  auto report = [&](int32_t percent, int32_t error) {
    return callback == nullptr ? 0 : callback(context, percent, error);
  };
  if (record == nullptr) {
    report(100, winerr::kInvalidParameter);
    return winerr::kInvalidParameter;
  }
  const std::string name = RecordName(*record);
  const std::string ext = LowerExtension(name);
  std::string fileName;
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) fileName = MakeSafeFileName(name);
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext)) fileName = "tmp.avi";
  if (ExtensionInList(PICTURE_MASK, ext)) fileName = "tmp.jpg";
  std::string outPath;
  if (!fileName.empty()) {
    const int32_t rc = CreateScanLogFolder();
    if (rc != 0) return rc;
    outPath = JoinPath(GetScanLogFolder(), fileName);
    if (outPath.size() >= kMaxPreviewPathChars) outPath.clear();
  }
  OutputFile file;
  if (!outPath.empty()) {
    if (extractedPath != nullptr) *extractedPath = outPath;
    DeleteOutputFile(outPath);
    const int32_t rc = file.Open(outPath, OutputFile::Mode::kReplace);
    if (rc != 0) return rc;
  } else if (length == nullptr || (buffer == nullptr && *length != 0)) {
    return winerr::kInvalidParameter;
  }
  const bool toFile = file.IsOpen();
  const uint64_t size = record->size;
  const uint64_t amount = toFile ? size : std::min<uint64_t>(size, *length);
  uint64_t copied = 0;
  int32_t result = winerr::kSuccess;
  RecoveryPlan plan;
  if (amount > 0) result = PlanRecovery(*record, &plan);
  if (amount > 0 && result == 0) {
    result = StreamRecoveryPlan(this, plan, amount, [&](const uint8_t* data, size_t n, uint64_t done) {
      if (toFile) {
        const int32_t written = file.Write(data, n);
        if (written != 0) return written;
        return report(static_cast<int32_t>(done * 100 / size), 0);
      }
      std::memcpy(buffer + copied, data, n);
      copied += n;
      return report(static_cast<int32_t>(copied * 100 / amount), 0);
    });
  }
  if (result > 0) report(100, result);
  const int32_t closed = file.Close();
  if (result == 0 && toFile) result = closed;
  if (result != 0 && toFile) DeleteOutputFile(outPath);
  if (length != nullptr) *length = toFile ? 0 : static_cast<uint32_t>(copied);
  return result;
}
