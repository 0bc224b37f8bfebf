#include "engine/store/scan_history_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/disk_queries.h"
#include "platform/safe_file_name.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"

namespace {

std::string FieldText(const char16_t* field) {
  size_t n = 0;
  while (n < kHistoryPathChars && field[n] != 0) ++n;
  return Utf16ToUtf8(field, n);
}

bool FieldTerminated(const char16_t* field) {
  for (size_t i = 0; i < kHistoryPathChars; ++i) {
    if (field[i] == 0) return true;
  }
  return false;
}

// False when the text does not fit the field with its terminator.
bool SetField(char16_t* field, const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() >= kHistoryPathChars) return false;
  std::fill(field, field + kHistoryPathChars, u'\0');
  std::copy(wide.begin(), wide.end(), field);
  return true;
}

bool SameFolder(const std::string& a, const std::string& b) {
  return WithoutTrailingSlashes(a) == WithoutTrailingSlashes(b);
}

bool SamePartition(const ScanHistoryRecord& r, uint32_t disk, uint64_t start, uint64_t count) {
  return r.diskIndex == disk && r.startSector == start && r.sectorCount == count;
}

bool IsImageRecord(const ScanHistoryRecord& r) { return r.imagePath[0] != 0; }

bool SameSource(const ScanHistoryRecord& a, const ScanHistoryRecord& b) {
  if (IsImageRecord(a) || IsImageRecord(b)) {
    return IsImageRecord(a) && IsImageRecord(b) && HistoryImagePath(a) == HistoryImagePath(b);
  }
  return SamePartition(a, b.diskIndex, b.startSector, b.sectorCount);
}

// The number of a folder ScanLog/<digits>; false for any other path.
bool ScanFolderNumber(const std::string& scanLog, const std::string& folder, uint64_t* number) {
  const std::string path = WithoutTrailingSlashes(folder);
  const std::string head = scanLog + "/";
  if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0) return false;
  const std::string digits = path.substr(head.size());
  if (digits.size() > 20) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return false;
    value = next;
  }
  if (number) *number = value;
  return true;
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetU64(const std::string& in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  return v;
}

// Whether a name in a scan folder is one of the files a scan makes there: an engine's record
// file (whichever engine's), its "_Relation" and "_DirInfo" companions, the deep scan's resume
// point, and their ".tmp" forms.
bool IsScanFileName(const std::string& name) {
  return IsRecordFileName(name) || name.compare(0, std::strlen(kResumePointFile), kResumePointFile) == 0;
}

// Deletes ScanLog/<number> through descriptors: no link is followed (ScanLog itself must be a
// real folder, a link in the scan folder's place goes as a link), only our file names inside
// are deleted, and nothing below the folder is entered.
int32_t RemoveScanFolder(const std::string& scanLog, const std::string& number) {
  int32_t error = winerr::kSuccess;
  const int log = OpenOwnFolder(scanLog, false, &error);
  if (log < 0) return error == winerr::kFileNotFound ? winerr::kSuccess : error;
  const int folder = ::openat(log, number.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (folder < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ENOENT) {
      error = winerr::kSuccess;
    } else if (::fstatat(log, number.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      // Something else in the place of the folder: the entry itself goes, never its target.
      error = ::unlinkat(log, number.c_str(), 0) != 0 ? LastWinError() : winerr::kSuccess;
    } else {
      error = ErrnoToWinError(err);
    }
    ::close(log);
    return error;
  }
  DIR* dir = ::fdopendir(folder);
  if (dir == nullptr) {
    error = LastWinError();
    ::close(folder);
    ::close(log);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsScanFileName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    // A folder planted under one of our names is left (EISDIR); unlinkat never enters it.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR &&
        error == 0)
      error = LastWinError();
  }
  ::closedir(dir);
  if (::unlinkat(log, number.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0)
    error = LastWinError();
  ::close(log);
  return error;
}

}  // namespace

// FNV-1a: cheap, and any change of a byte changes it.
void VolumeIdentityHash::Add(const uint8_t* bytes, size_t length) {
  uint32_t hash = hash_;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  hash_ = hash;
}

uint32_t VolumeIdentity(const uint8_t* firstSectors, size_t length) {
  VolumeIdentityHash hash;
  hash.Add(firstSectors, length);
  return hash.Value();
}

std::string HistoryImagePath(const ScanHistoryRecord& record) { return FieldText(record.imagePath); }

std::string HistoryScanFolder(const ScanHistoryRecord& record) {
  return FieldText(record.scanFolder);
}

bool IsResumableRecord(const ScanHistoryRecord& r, const std::string& scanLog) {
  if (!FieldTerminated(r.imagePath) || !FieldTerminated(r.scanFolder)) return false;
  if (r.extentStart > r.sectorCount) return false;
  if (r.extentLength > r.sectorCount - r.extentStart) return false;
  if (r.positionInExtent > r.extentLength) return false;
  if (r.sectorsDone > r.sectorCount) return false;
  return ScanFolderNumber(scanLog, HistoryScanFolder(r), nullptr);
}

ScanHistoryStore& ScanHistoryStore::Instance() {
  static std::mutex mutex;
  static std::unique_ptr<ScanHistoryStore> instance;
  // Earlier instances stay alive: a caller may still hold a reference to one.
  static std::vector<std::unique_ptr<ScanHistoryStore>> retired;
  std::lock_guard lock(mutex);
  const std::string scanLog = GetScanLogFolder();
  if (!instance || instance->ScanLogPath() != scanLog) {
    if (instance) retired.push_back(std::move(instance));
    instance = std::make_unique<ScanHistoryStore>(scanLog);
  }
  return *instance;
}

ScanHistoryStore::ScanHistoryStore(std::string scanLogPath)
    : scanLog_(WithoutTrailingSlashes(std::move(scanLogPath))) {
  Load();
}

int32_t ScanHistoryStore::Load() {
  std::lock_guard lock(mutex_);
  records_.clear();
  scanNumber_ = 0;
  found_ = false;
  foundFolder_.clear();
  staleFolders_.clear();

  const std::string config = ConfigPath();
  const std::string temp = config + ".tmp";
  // A save that stopped between removing "config" and the rename left only the new file.
  if (!FileExists(config) && FileExists(temp)) RenameFile(temp, config);

  std::string bytes;
  int32_t rc = ReadWholeFile(config, &bytes);
  if (rc != 0 && bytes.empty()) return winerr::kInvalidParameter;
  if (bytes.empty()) return winerr::kInvalidParameter;
  if (bytes.size() < 8) return winerr::kReadFault;

  scanNumber_ = GetU64(bytes);
  const size_t whole = (bytes.size() - 8) / sizeof(ScanHistoryRecord);
  records_.resize(whole);
  if (whole != 0) std::memcpy(records_.data(), bytes.data() + 8, whole * sizeof(ScanHistoryRecord));

  // A new scan must never take the number of a folder that a record still owns.
  for (const auto& r : records_) {
    uint64_t n = 0;
    if (FieldTerminated(r.scanFolder) && ScanFolderNumber(scanLog_, HistoryScanFolder(r), &n))
      scanNumber_ = std::max(scanNumber_, n);
  }
  return rc;
}

int32_t ScanHistoryStore::Save() {
  std::lock_guard lock(mutex_);
  return SaveLocked();
}

int32_t ScanHistoryStore::SaveLocked() {
  std::vector<std::string> newEntriesIn;
  const int32_t rc = CreateFolderWithParents(scanLog_, &newEntriesIn);
  if (rc != 0) return rc;
  std::string bytes;
  bytes.reserve(8 + records_.size() * sizeof(ScanHistoryRecord));
  PutU64(&bytes, scanNumber_);
  bytes.append(reinterpret_cast<const char*>(records_.data()),
               records_.size() * sizeof(ScanHistoryRecord));
  int32_t first = ReplaceFileWhole(ConfigPath(), ConfigPath() + ".tmp", bytes);
  // A ScanLog made just now is an entry of its own: synced after "config", sharing its commit.
  for (const std::string& folder : newEntriesIn) {
    const int32_t rc = SyncFolder(folder);
    if (first == 0) first = rc;
  }
  return first;
}

int32_t ScanHistoryStore::FindLocked(bool image, uint32_t diskIndex, uint64_t start,
                                     uint64_t count, const std::string& imagePath,
                                     uint64_t freshness, uint32_t identity,
                                     ScanHistoryRecord* out) {
  staleFolders_.clear();
  const auto usable = [&](const ScanHistoryRecord& r) {
    const uint64_t recorded = image ? r.imageLastWrite : r.volumeFreeBytes;
    // Another volume in the same place (same disk number and extent) is another source.
    return recorded == freshness && r.volumeIdentity == identity && IsResumableRecord(r, scanLog_);
  };
  for (const auto& r : records_) {
    const bool candidate = image ? (IsImageRecord(r) && HistoryImagePath(r) == imagePath)
                                 : (!IsImageRecord(r) && SamePartition(r, diskIndex, start, count));
    if (!candidate) continue;
    if (usable(r)) {
      if (out) *out = r;
      return 1;
    }
    // The source changed (or the record is unusable): start afresh; its folder goes when the
    // next scan begins, not now, since the caller may still be using that scan's results.
    staleFolders_.push_back(HistoryScanFolder(r));
    return 0;
  }
  // A disk numbered otherwise than then (an image with a partition table is numbered by its
  // place in the source list, a disk by the order the system found the disks in): the same
  // volume by its identity, which covers the disk or file itself.
  for (const auto& r : records_) {
    if (image || IsImageRecord(r) || identity == 0 || r.startSector != start ||
        r.sectorCount != count || r.volumeIdentity != identity)
      continue;
    if (!usable(r)) continue;
    if (out) *out = r;
    return 1;
  }
  return 0;
}

int32_t ScanHistoryStore::FindByPartition(uint32_t diskIndex, uint64_t startSector,
                                          uint64_t sectorCount, uint64_t volumeFreeBytes,
                                          ScanHistoryRecord* out, uint32_t volumeIdentity) {
  std::lock_guard lock(mutex_);
  return FindLocked(false, diskIndex, startSector, sectorCount, {}, volumeFreeBytes,
                    volumeIdentity, out);
}

int32_t ScanHistoryStore::LookupPartition(uint16_t driveLetter, uint32_t diskIndex,
                                          uint64_t startSector, uint64_t sectorCount,
                                          ScanHistoryRecord* out, uint32_t volumeIdentity) {
  uint64_t freeBytes = 0;
  if (GetVolumeFreeBytes(driveLetter, &freeBytes) != 0) freeBytes = 0;
  std::lock_guard lock(mutex_);
  ScanHistoryRecord record{};
  found_ = FindLocked(false, diskIndex, startSector, sectorCount, {}, freeBytes, volumeIdentity,
                      &record) == 1;
  foundFolder_ = found_ ? HistoryScanFolder(record) : std::string();
  if (found_ && out) *out = record;
  return found_ ? 1 : 0;
}

int32_t ScanHistoryStore::LookupImage(const std::string& imagePath, ScanHistoryRecord* out,
                                      uint32_t volumeIdentity) {
  uint64_t lastWrite = 0;
  if (GetFileLastWriteTime(imagePath, &lastWrite) != 0) lastWrite = 0;
  std::lock_guard lock(mutex_);
  ScanHistoryRecord record{};
  found_ = FindLocked(true, 0, 0, 0, imagePath, lastWrite, volumeIdentity, &record) == 1;
  foundFolder_ = found_ ? HistoryScanFolder(record) : std::string();
  if (found_ && out) *out = record;
  return found_ ? 1 : 0;
}

int32_t ScanHistoryStore::AddOrUpdate(uint16_t driveLetter, uint32_t diskIndex,
                                      uint64_t startSector, uint64_t sectorCount,
                                      uint64_t extentStart, uint64_t extentLength,
                                      uint64_t positionInExtent, uint64_t sectorsDone,
                                      uint64_t itemsFound, const std::string& scanFolder,
                                      const std::string& imagePath, uint32_t volumeIdentity) {
  ScanHistoryRecord fresh{};
  fresh.diskIndex = diskIndex;
  fresh.volumeIdentity = volumeIdentity;
  fresh.startSector = startSector;
  fresh.sectorCount = sectorCount;
  fresh.extentStart = extentStart;
  fresh.extentLength = extentLength;
  fresh.positionInExtent = positionInExtent;
  fresh.sectorsDone = sectorsDone;
  fresh.itemsFound = itemsFound;
  if (!imagePath.empty()) {
    if (GetFileLastWriteTime(imagePath, &fresh.imageLastWrite) != 0) fresh.imageLastWrite = 0;
  } else if (GetVolumeFreeBytes(driveLetter, &fresh.volumeFreeBytes) != 0) {
    fresh.volumeFreeBytes = 0;
  }
  std::string folder = WithoutTrailingSlashes(scanFolder) + "/";
  if (!SetField(fresh.imagePath, imagePath) || !SetField(fresh.scanFolder, folder))
    return winerr::kFilenameExcedRange;

  std::lock_guard lock(mutex_);
  if (!IsScanFolderPath(folder)) return winerr::kInvalidParameter;
  // The record of this scan is the one of its folder: the free bytes or the image time may have
  // changed while it ran, and its own results must survive.
  auto self = std::find_if(records_.begin(), records_.end(), [&](const ScanHistoryRecord& r) {
    return SameFolder(HistoryScanFolder(r), folder);
  });
  if (self != records_.end()) {
    *self = fresh;
  } else {
    records_.push_back(fresh);
  }
  std::erase_if(staleFolders_, [&](const std::string& f) { return SameFolder(f, folder); });

  // Older scans of the same source could never be found again behind this one.
  std::vector<std::string> superseded;
  for (const auto& r : records_) {
    if (SameSource(r, fresh) && !SameFolder(HistoryScanFolder(r), folder))
      superseded.push_back(HistoryScanFolder(r));
  }
  for (const auto& f : superseded) DeleteScanFilesLocked(f);

  uint64_t number = 0;
  if (ScanFolderNumber(scanLog_, folder, &number)) scanNumber_ = std::max(scanNumber_, number);
  return SaveLocked();
}

std::string ScanHistoryStore::FolderForNumber(uint64_t number) const {
  return scanLog_ + "/" + std::to_string(number) + "/";
}

bool ScanHistoryStore::IsScanFolderPath(const std::string& folder) const {
  return ScanFolderNumber(scanLog_, folder, nullptr);
}

std::string ScanHistoryStore::GetScanFolder() const {
  std::lock_guard lock(mutex_);
  return found_ ? foundFolder_ : FolderForNumber(scanNumber_);
}

void ScanHistoryStore::NewScanFolder() {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> stale = std::move(staleFolders_);
  staleFolders_.clear();
  for (const auto& f : stale) DeleteScanFilesLocked(f);

  auto owned = [&](uint64_t n) {
    const std::string f = FolderForNumber(n);
    return std::any_of(records_.begin(), records_.end(), [&](const ScanHistoryRecord& r) {
      return SameFolder(HistoryScanFolder(r), f);
    });
  };
  do {
    ++scanNumber_;
  } while (owned(scanNumber_));
  found_ = false;
  foundFolder_.clear();
  DeleteScanFilesLocked(FolderForNumber(scanNumber_));
}

int32_t ScanHistoryStore::DeleteScanFiles(const std::string& scanFolder) {
  std::lock_guard lock(mutex_);
  return DeleteScanFilesLocked(scanFolder);
}

int32_t ScanHistoryStore::DeleteScanFilesLocked(const std::string& scanFolder) {
  std::erase_if(records_, [&](const ScanHistoryRecord& r) {
    return SameFolder(HistoryScanFolder(r), scanFolder);
  });
  if (found_ && SameFolder(foundFolder_, scanFolder)) {
    found_ = false;
    foundFolder_.clear();
  }
  if (!IsScanFolderPath(scanFolder)) return winerr::kInvalidParameter;

  return RemoveScanFolder(scanLog_, WithoutTrailingSlashes(scanFolder).substr(scanLog_.size() + 1));
}

uint64_t ScanHistoryStore::ScanNumber() const {
  std::lock_guard lock(mutex_);
  return scanNumber_;
}

void ScanHistoryStore::SetScanNumber(uint64_t number) {
  std::lock_guard lock(mutex_);
  scanNumber_ = number;
}

bool ScanHistoryStore::FoundFlag() const {
  std::lock_guard lock(mutex_);
  return found_;
}

std::vector<ScanHistoryRecord> ScanHistoryStore::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

int32_t FindScanFile(const std::string& prefix, std::string* name, const std::string& scanFolder) {
  int32_t error = winerr::kSuccess;
  const int fd = OpenOwnFolder(WithoutTrailingSlashes(scanFolder), false, &error);
  if (fd < 0) return error;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    error = LastWinError();
    ::close(fd);
    return error;
  }
  auto endsWith = [](const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
  };
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string n = entry->d_name;
    if (n.empty() || n[0] == '.' || n.compare(0, prefix.size(), prefix) != 0) continue;
    if (endsWith(n, "_Relation") || endsWith(n, "_DirInfo") || endsWith(n, ".tmp")) continue;
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (best.empty() || n < best) best = n;
  }
  ::closedir(dir);
  if (!best.empty() && name) *name = best;
  return winerr::kSuccess;
}
