/*
 * Records files that a sector sweep recognises by content, then lists them and copies their bytes
 * back out. One of the open calls must come first, since it opens both the disk and the store that
 * the other calls use. CarveSector turns a match into a record under the root, holding the first
 * sector and a length. Recover and Preview read that run of consecutive sectors through
 * CopyCarvedBytes. Callbacks are kept both here and in the carve context, which is shared with
 * code outside this engine.
 */
#include "engine/file_type_recovery.h"

#include <algorithm>
#include <vector>

#include "engine/carve_context.h"
#include "engine/carve_core.h"
#include "engine/extension_lists.h"
#include "platform/safe_file_name.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"

namespace {

// CopyCarvedBytes divides this by the sector size to get its largest read: 128 sectors at 512
// bytes, 16 at 4096. The sector size must not exceed it, or a read would ask for 0 sectors.
constexpr uint32_t kCopyBytes = 65536;

// Types whose length rule cannot be trusted to skip over: the sweep goes on at the next sector.
bool AdvancesOneSector(uint32_t typeId) {
  switch (typeId) {
    case 0: case 2: case 3: case 5: case 21: case 22: case 24: case 26: case 29: case 33:
    case 45: case 46:
      return true;
    default:
      return false;
  }
}

// Cuts at the last '/': "a/b/c.txt" gives "a/b". Both "c.txt" and "/c.txt" give an empty string,
// for which Recover creates no folder.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Paired with ReleaseCarveBuffer in the destructor, so an engine holds the buffer for its whole
// life.
CFileTypeRecovery::CFileTypeRecovery() { AcquireCarveBuffer(); }

CFileTypeRecovery::~CFileTypeRecovery() {
  // The carve context outlives engines: never leave it calling back into a caller that is gone.
  CarveContext& carve = GetCarveContext();
  // Another engine may have registered its own callbacks since; they stay in place unless both the
  // function and its context match this engine's.
  if (carve.scanCallback == scanCallback_ && carve.callbackContext == callbackContext_) {
    carve.scanCallback = nullptr;
    carve.recoverCallback = nullptr;
    carve.callbackContext = nullptr;
  }
  if (store_) store_->Close();
  store_.reset();
  ReleaseCarveBuffer();
  CloseDisk(&disk_);
}

// A store that is already open is closed before it is replaced, so reopening an engine starts a
// fresh store object.
int32_t CFileTypeRecovery::OpenStore(const std::string& name) {
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  return store_->Open(name);
}

int32_t CFileTypeRecovery::OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                    uint16_t driveLetter) {
  startSector_ = startSector;
  sectorCount_ = sectorCount;
  driveLetter_ = driveLetter;
  const int32_t rc = OpenPhysicalDisk(&disk_, diskIndex);
  OpenStore(MakeRecordFileName(kCarveScanPrefix, static_cast<int64_t>(startSector)));
  return rc;
}

int32_t CFileTypeRecovery::OpenImage(const std::string& imagePath, uint16_t driveLetter) {
  startSector_ = 0;
  driveLetter_ = driveLetter;
  const int32_t rc = OpenImageFile(&disk_, imagePath);
  // Read only after OpenImageFile, which is what fills in the disk handle; the image's size is not
  // known before that.
  sectorCount_ = disk_.totalSectors;
  OpenStore(MakeRecordFileName(kCarveScanPrefix, 0));
  return rc;
}

int32_t CFileTypeRecovery::OpenDiskForDeepScan(int32_t sectorSize, int32_t diskIndex,
                                               const char* scanName, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize > 0 ? sectorSize : 512;
  const int32_t rc = OpenPhysicalDisk(&disk_, diskIndex);
  OpenStore(scanName ? scanName : MakeRecordFileName(kCarveScanPrefix, 0));
  return rc;
}

int32_t CFileTypeRecovery::OpenImageForDeepScan(int32_t sectorSize, const char* scanName,
                                                uint16_t driveLetter, const std::string& imagePath) {
  driveLetter_ = driveLetter;
  sectorSize_ = sectorSize > 0 ? sectorSize : 512;
  const int32_t rc = OpenImageFile(&disk_, imagePath);
  OpenStore(scanName ? scanName : MakeRecordFileName(kCarveScanPrefix, 0));
  return rc;
}

int32_t CFileTypeRecovery::SetProgressCallback(ScanProgressCallback scanCallback,
                                               RecoverProgressCallback recoverCallback,
                                               void* context, int32_t scale) {
  // The members serve Recover and the destructor's ownership test; the copies in the carve context
  // serve the carving code, which does not see this object.
  scanCallback_ = scanCallback;
  recoverCallback_ = recoverCallback;
  callbackContext_ = context;
  scale_ = scale;
  CarveContext& carve = GetCarveContext();
  carve.scale = scale;
  carve.scanCallback = scanCallback;
  carve.recoverCallback = recoverCallback;
  carve.callbackContext = context;
  return 0;
}

int32_t CFileTypeRecovery::GetFolderItems(const FoundFileRecord* folder, uint32_t depth, RecordList* out) {
  if (!store_) return 0;
  if (store_->Flush() != 0) return 0;
  // CarveSector files its records under relation key 0, so only the root (no folder, depth 0) has
  // items. For another folder the call succeeds and leaves the list as it was.
  if (folder != nullptr || depth != 0) return 0;
  return store_->GetFolderItems(0, out);
}

int32_t CFileTypeRecovery::CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t* count) {
  if (!store_) return 0;
  if (store_->Flush() != 0) return 0;
  if (folder != nullptr || depth != 0) return 0;
  return store_->CountSubtreeFiles(0, count);
}

int32_t CFileTypeRecovery::FlushResults() { return store_ ? store_->Flush() : 0; }

uint64_t CFileTypeRecovery::GetItemCount() { return store_ ? store_->RecordsAdded() : 0; }

int32_t CFileTypeRecovery::SetListProgressCallback(ListProgressCallback callback, void* context) {
  listCallback_ = callback;
  listContext_ = context;
  // Call this after opening: the callback goes to the current store, and OpenStore does not hand
  // it to a new one.
  if (!store_) return winerr::kInvalidParameter;
  store_->SetListProgressCallback(callback, context);
  return 0;
}

int32_t CFileTypeRecovery::GetItemsByType(const std::string& filter, RecordList* out) {
  if (!store_) return 0;
  return store_->GetItemsByType(filter, out);
}

int32_t CFileTypeRecovery::CarveSector(int32_t sectorSize, const uint8_t* sector, int32_t byteCount,
                                       uint64_t sectorNumber, uint64_t sectorsDone,
                                       uint64_t totalSectors, int32_t remainingSeconds,
                                       DiskHandle* disk, uint64_t* advance, uint64_t* filesFound) {
  // Kept for later copies: CopyCarvedBytes reads from entrySector in units of this size, so both
  // must come from the same sweep.
  sectorSize_ = sectorSize;
  char name[kCarveNameBytes] = {};
  uint32_t typeId = 0;
  uint64_t length = 0;
  const int32_t rc = CarveBuffer(sectorSize, disk, sector, byteCount, sectorNumber, sectorsDone,
                                 totalSectors, remainingSeconds, filesFound ? *filesFound : 0, name,
                                 &typeId, &length);
  // Nothing has been taken from the store yet, so a sector where no file starts leaves no empty
  // record behind.
  if (rc != 0) return rc;
  if (!store_) return winerr::kInvalidParameter;
  FoundFileRecord* r = store_->NextRecordSlot();
  if (r == nullptr) return winerr::kNotEnoughMemory;
  ClearRecord(r);
  r->driveLetter = driveLetter_;
  r->engineKind = kEngineCarving;
  r->contentCheck = 1;
  r->recordIndex = store_->RecordCount();
  r->clusterBytes = kClusterBytesNone;
  r->size = length;
  r->entrySector = sectorNumber;
  SetRecordName(r, name);
  store_->AddRelation(0, r->recordIndex, 0, nullptr);
  // The length is rounded up to whole sectors: 1300 bytes at 512 give (1300 + 511) / 512 = 3. The
  // minimum of 1 keeps the sweep moving when the length is 0. One-sector types still keep their
  // full length in the record.
  if (advance) {
    const uint64_t ss = static_cast<uint64_t>(sectorSize > 0 ? sectorSize : 512);
    *advance = AdvancesOneSector(typeId) ? 1 : std::max<uint64_t>(1, (length + ss - 1) / ss);
  }
  if (filesFound) ++*filesFound;
  return 0;
}

// Reads until the record's size is reached and trims the last read to it. With 100000 bytes and
// 512-byte sectors, the first read is 128 sectors (65536 bytes) and the second 68, of which 34464
// bytes go to the sink. A nonzero answer from the sink or the report stops the copy and is
// returned unchanged. For size 0 neither is called, so callers may divide by the size.
template <typename Sink, typename Report>
int32_t CFileTypeRecovery::CopyCarvedBytes(const FoundFileRecord& record, Sink sink, Report report) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  const uint64_t size = record.size;
  std::vector<uint8_t> buffer(kCopyBytes);
  uint64_t missing = size;
  uint64_t sector = record.entrySector;
  while (missing > 0) {
    const uint64_t wantSectors = std::min<uint64_t>((missing + ss - 1) / ss, kCopyBytes / ss);
    int32_t got = 0;
    const int32_t rc = ReadSectors(&disk_, buffer.data(), sector, static_cast<int32_t>(wantSectors),
                                   sectorSize_, &got);
    if (rc != 0) return rc;
    if (got <= 0) return winerr::kReadFault;
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(got) * ss, missing);
    const int32_t wrc = sink(buffer.data(), static_cast<size_t>(bytes));
    if (wrc != 0) return wrc;
    missing -= bytes;
    // Advances by what was read, not by what was asked, so a short read continues at the next
    // unread sector.
    sector += static_cast<uint64_t>(got);
    const int32_t answer = report(size - missing, size);
    if (answer != 0) return answer;
  }
  return 0;
}

int32_t CFileTypeRecovery::Recover(const FoundFileRecord* record, const std::string& destination,
                                   uint32_t /*separatorCount*/) {
  const std::string parent = ParentFolder(destination);
  if (!parent.empty()) {
    const int32_t rc = CreateOutputFolder(parent);
    if (rc != 0) return rc;
  }
  if (record == nullptr) return winerr::kInvalidParameter;
  OutputFile out;
  int32_t result = out.Open(destination, OutputFile::Mode::kTruncate);
  if (result == 0) {
    result = CopyCarvedBytes(
        *record, [&](const uint8_t* data, size_t n) { return out.Write(data, n); },
        [&](uint64_t done, uint64_t size) {
          if (!recoverCallback_) return 0;
          return recoverCallback_(callbackContext_, static_cast<int32_t>(done * 100 / size), 100, 0,
                                  destination.c_str());
        });
    const int32_t closeRc = out.Close();
    // The first error wins; a failure on close counts only if the copy itself succeeded.
    if (result == 0) result = closeRc;
  }
  // Only positive results are announced as an error; a negative one, such as a negative answer
  // from the callback, is just returned.
  if (result > 0 && recoverCallback_)
    recoverCallback_(callbackContext_, 100, 100, static_cast<uint32_t>(result), destination.c_str());
  return result;
}

int32_t CFileTypeRecovery::Preview(const FoundFileRecord* record, std::string* extractedPath,
                                   uint8_t* buffer, uint32_t* length,
                                   PreviewProgressCallback callback, void* context) {
  if (record == nullptr) {
    if (callback) callback(context, 100, winerr::kInvalidParameter);
    return winerr::kInvalidParameter;
  }
  const std::string name = RecordName(*record);
  const std::string ext = LowerExtension(name);
  std::string target;
  if (!ext.empty()) {
    // Later matches override earlier ones, so an extension in several lists ends as a picture if
    // it is in that one. Audio, video and pictures share fixed names, so a new preview replaces
    // the last of its kind.
    if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) target = MakeSafeFileName(name);
    if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext)) target = "tmp.avi";
    if (ExtensionInList(PICTURE_MASK, ext)) target = "tmp.jpg";
  }
  const uint32_t capacity = length ? *length : 0;
  uint32_t copied = 0;
  int32_t result = 0;
  OutputFile out;
  std::string path;
  if (!target.empty()) {
    CreateScanLogFolder();
    path = GetScanLogFolder() + "/" + target;
    // Too long a path is dropped, which sends the preview to the caller's buffer instead of a
    // file.
    if (path.size() >= 260) path.clear();
  }
  if (!path.empty()) {
    if (extractedPath) *extractedPath = path;
    DeleteOutputFile(path);
    result = out.Open(path, OutputFile::Mode::kTruncate);
    if (result == 0) {
      result = CopyCarvedBytes(
          *record, [&](const uint8_t* data, size_t n) { return out.Write(data, n); },
          [&](uint64_t done, uint64_t size) {
            return callback ? callback(context, static_cast<int32_t>(done * 100 / size), 0) : 0;
          });
      const int32_t closeRc = out.Close();
      if (result == 0) result = closeRc;
    }
  } else {
    // Only the size of the record's copy is lowered, so the sink can never write past the buffer.
    // With 1000000 bytes and room for 4096, 4096 are copied and progress is measured against 4096.
    // Without a length the capacity is 0 and nothing is read.
    const uint64_t amount = std::min<uint64_t>(record->size, capacity);
    FoundFileRecord bounded = *record;
    bounded.size = amount;
    result = CopyCarvedBytes(
        bounded,
        [&](const uint8_t* data, size_t n) {
          if (buffer) std::copy_n(data, n, buffer + copied);
          copied += static_cast<uint32_t>(n);
          return 0;
        },
        [&](uint64_t done, uint64_t size) {
          return callback ? callback(context, static_cast<int32_t>(done * 100 / size), 0) : 0;
        });
  }
  if (result > 0 && callback) callback(context, 100, result);
  // A partial file is removed and its path withdrawn, so a caller never opens an incomplete
  // preview.
  if (!path.empty() && result != 0) {
    DeleteOutputFile(path);
    if (extractedPath) extractedPath->clear();
  }
  // Bytes in the buffer are reported only when no file was used; after a failed read this is the
  // amount that arrived before it.
  if (length) *length = path.empty() ? copied : 0;
  return result;
}
