#pragma once
// The list of deep scans that can be resumed, kept in ScanLog/"config", and the numbering of
// the scan folders ScanLog/<number>/ in which every scan writes its result files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t kImageDiskIndex = 0x80;
constexpr size_t kHistoryPathChars = 260;

#pragma pack(push, 1)
struct ScanHistoryRecord {
  uint32_t diskIndex;          // kImageDiskIndex for an image file
  uint32_t volumeIdentity;     // VolumeIdentity of what a resume relies on; 0 in old records
  uint64_t startSector;        // partition start on the disk
  uint64_t sectorCount;        // partition length
  uint64_t extentStart;        // resume state of the sweep
  uint64_t extentLength;       // 0: the sweep finished
  uint64_t positionInExtent;
  uint64_t sectorsDone;
  uint64_t itemsFound;
  uint64_t volumeFreeBytes;    // partitions: free bytes of the volume when written
  uint64_t imageLastWrite;     // images: FILETIME of the image file when written
  char16_t imagePath[kHistoryPathChars];   // empty for a partition
  char16_t scanFolder[kHistoryPathChars];  // ScanLog/<number>/
};
#pragma pack(pop)

static_assert(sizeof(ScanHistoryRecord) == 1120);
static_assert(offsetof(ScanHistoryRecord, diskIndex) == 0);
static_assert(offsetof(ScanHistoryRecord, volumeIdentity) == 4);
static_assert(offsetof(ScanHistoryRecord, startSector) == 8);
static_assert(offsetof(ScanHistoryRecord, sectorCount) == 16);
static_assert(offsetof(ScanHistoryRecord, extentStart) == 24);
static_assert(offsetof(ScanHistoryRecord, extentLength) == 32);
static_assert(offsetof(ScanHistoryRecord, positionInExtent) == 40);
static_assert(offsetof(ScanHistoryRecord, sectorsDone) == 48);
static_assert(offsetof(ScanHistoryRecord, itemsFound) == 56);
static_assert(offsetof(ScanHistoryRecord, volumeFreeBytes) == 64);
static_assert(offsetof(ScanHistoryRecord, imageLastWrite) == 72);
static_assert(offsetof(ScanHistoryRecord, imagePath) == 80);
static_assert(offsetof(ScanHistoryRecord, scanFolder) == 600);

// Tells two volumes of the same disk number, start and length apart (two sticks of one size,
// two images registered in turn), and a volume from itself changed: the hash of the bytes that
// the deep scan gathers (its first sectors, the source's own identity, the file system's
// tables). Never 0, so that a record written before it existed matches no volume.
uint32_t VolumeIdentity(const uint8_t* firstSectors, size_t length);
constexpr size_t kVolumeIdentityBytes = 4096;
// The same hash over bytes given in pieces: Value() after Add(a), Add(b) is VolumeIdentity(ab).
class VolumeIdentityHash {
 public:
  void Add(const uint8_t* bytes, size_t length);
  uint32_t Value() const { return hash_ == 0 ? 1 : hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};

std::string HistoryImagePath(const ScanHistoryRecord& record);
std::string HistoryScanFolder(const ScanHistoryRecord& record);

// The resume state of a sweep is usable: the extent lies inside the partition, the position
// inside the extent, the paths are terminated and the folder is a scan folder of `scanLog`.
bool IsResumableRecord(const ScanHistoryRecord& record, const std::string& scanLog);

class ScanHistoryStore {
 public:
  // The process's history, built and loaded on first use. When the data home changes (each
  // test has its own), the next call builds a fresh history for the new place.
  static ScanHistoryStore& Instance();

  // A history kept in `scanLogPath`; loads "config" at once.
  explicit ScanHistoryStore(std::string scanLogPath);

  int32_t Load();
  int32_t Save();

  // 1 and *out when the first record of that source is resumable and its free bytes (image:
  // last-write time) and its volume identity still match. 0 otherwise; a record that no longer
  // matches is remembered and dropped with its folder when the next scan of the source starts
  // (NewScanFolder).
  int32_t FindByPartition(uint32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                          uint64_t volumeFreeBytes, ScanHistoryRecord* out,
                          uint32_t volumeIdentity = 0);

  // The lookups of a deep-scan engine opening a source: set the found flag and folder.
  int32_t LookupPartition(uint16_t driveLetter, uint32_t diskIndex, uint64_t startSector,
                          uint64_t sectorCount, ScanHistoryRecord* out, uint32_t volumeIdentity = 0);
  int32_t LookupImage(const std::string& imagePath, ScanHistoryRecord* out,
                      uint32_t volumeIdentity = 0);

  // Records the state of the scan whose results are in `scanFolder` (found by that folder,
  // else appended), with the source's current free bytes or image time, then saves. Other
  // records of the same source are dropped with their folders; the scan's own never is.
  int32_t AddOrUpdate(uint16_t driveLetter, uint32_t diskIndex, uint64_t startSector,
                      uint64_t sectorCount, uint64_t extentStart, uint64_t extentLength,
                      uint64_t positionInExtent, uint64_t sectorsDone, uint64_t itemsFound,
                      const std::string& scanFolder, const std::string& imagePath,
                      uint32_t volumeIdentity = 0);

  // The current scan folder, ending in "/": the found folder after a successful lookup, else
  // ScanLog/<scan number>/.
  std::string GetScanFolder() const;
  // Begins a new scan folder (number + 1), emptied of anything an earlier run left there.
  void NewScanFolder();
  // Forgets the scan of that folder and deletes the folder, but only when it is exactly
  // ScanLog/<number> (otherwise the record is only forgotten and kInvalidParameter returned). 0 when the
  // folder did not exist.
  int32_t DeleteScanFiles(const std::string& scanFolder);

  uint64_t ScanNumber() const;
  // A new scan that recorded nothing gives its number back through this.
  void SetScanNumber(uint64_t number);
  bool FoundFlag() const;
  const std::string& ScanLogPath() const { return scanLog_; }
  std::string ConfigPath() const { return scanLog_ + "/config"; }
  std::vector<ScanHistoryRecord> Records() const;

  // ScanLog/<number>/ for a number.
  std::string FolderForNumber(uint64_t number) const;
  // Whether `folder` (with or without its trailing "/") is exactly ScanLog/<digits>.
  bool IsScanFolderPath(const std::string& folder) const;

 private:
  int32_t FindLocked(bool image, uint32_t diskIndex, uint64_t start, uint64_t count,
                     const std::string& imagePath, uint64_t freshness, uint32_t identity,
                     ScanHistoryRecord* out);
  int32_t DeleteScanFilesLocked(const std::string& scanFolder);
  int32_t SaveLocked();

  mutable std::recursive_mutex mutex_;
  std::string scanLog_;
  std::vector<ScanHistoryRecord> records_;
  uint64_t scanNumber_ = 0;
  bool found_ = false;
  std::string foundFolder_;
  std::vector<std::string> staleFolders_;  // dropped when the next scan starts
};

// The result file of an engine in a scan folder: the name beginning with `prefix` (the
// engine's, as in "Fast_" or "Pro_Fat_"), never a "_Relation" or "_DirInfo" companion; the
// first in name order when several match. 0 (also when none matched: *name unchanged), or the
// error when the folder cannot be listed.
int32_t FindScanFile(const std::string& prefix, std::string* name, const std::string& scanFolder);
