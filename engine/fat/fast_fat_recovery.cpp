/*
 * Lists the deleted files of a FAT volume, and the files inside deleted folders, by walking its
 * directories from the root. OpenVolume comes before a new scan: it reads the boot area, derives
 * the layout and loads the first window of the FAT. Scan then takes folder clusters from a queue,
 * and parsing a directory both stores file records and queues the subfolders it meets. Folder
 * records are only staged in memory until the walk is over, when those that lead to a listed file
 * are written. Positions are kept in volume sectors and turned into the source's own sectors for
 * each read.
 */
#include "engine/fat/fast_fat_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/carving/carve_context.h"
#include "engine/carving/file_type_table.h"
#include "engine/core/salvaging_read.h"
#include "engine/store/scan_result_store.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"

namespace {

constexpr uint32_t kBootAreaBytes = 4096;
// Tried inclusively, so the candidates are the high words 0 to 256: a low word of 5 stands for the
// clusters 5, 65541, 131077 and so on.
constexpr uint32_t kRootHighWordGuesses = 256;
// A directory holds at most 65536 entries (2 MiB); a longer walk is a broken chain.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * kFatDirEntryBytes;
// Twenty long-name entries of 13 characters fill the buffer exactly: 20 * 13 = 260.
constexpr uint32_t kLfnBufferChars = 260;
constexpr int kPeriodicReportMs = 5000;
constexpr uint32_t kMaxFolderDepthHops = 4096;
// SalvageVolumeSectors: the read lay outside the source and was not tried.
constexpr uint32_t kAllLost = UINT32_MAX;

}  // namespace

// Long-name characters of one entry in name order.
static void LfnEntryChars(const uint8_t* e, char16_t* out) {
  // The characters lie in three runs, at bytes 1 to 10, 14 to 25 and 28 to 31, because the
  // attribute, type, checksum and cluster fields keep their places between them.
  static const size_t kOffsets[kFatLfnCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t i = 0; i < kFatLfnCharsPerEntry; ++i) out[i] = static_cast<char16_t>(ReadLe16(e + kOffsets[i]));
}

// The characters of a long-name chain, collected from its last entry (physically first) on:
// each entry's characters go in front of those collected so far.
class FatLongNameCollector {
 public:
  void Reset() {
    start_ = kLfnBufferChars;
    active_ = false;
  }
  void Add(const uint8_t* entry) {
    // Below 13 the subtraction would wrap around. The twentieth entry brings start_ from 260 down
    // to 0, so a twenty-first is collected as if it were the first.
    if (start_ < kFatLfnCharsPerEntry) Reset();  // longer than any name: start again
    start_ -= kFatLfnCharsPerEntry;
    LfnEntryChars(entry, chars_ + start_);
    active_ = true;
  }
  bool HasName() const { return active_; }
  std::string Name() const {
    // A zero ends a name that does not fill its last entry. For a name of 18 characters, two
    // entries bring start_ to 234 and the zero is found at 252; a name of 26 runs to the buffer's
    // end.
    size_t end = start_;
    while (end < kLfnBufferChars && chars_[end] != 0) ++end;
    return Utf16ToUtf8(chars_ + start_, end - start_);
  }

 private:
  char16_t chars_[kLfnBufferChars + 1] = {};
  size_t start_ = kLfnBufferChars;
  bool active_ = false;
};

namespace {

// The 8.3 name as listed: base (and for a file the extension), trailing blanks removed,
// lower-cased, '!' for the deleted marker.
std::string ShortEntryName(const uint8_t* e, bool isFolder) {
  // Eight characters of base, the dot, three of extension and the closing zero make 13.
  char name[13] = {};
  std::memcpy(name, e, 8);
  TrimTrailingSpaces(8, name);
  // The base "REPORT" with the extension "TXT" becomes "report.txt"; for a folder the extension
  // field is left out.
  if (!isFolder && e[fatdir::kExtension] != ' ') {
    char ext[4] = {};
    std::memcpy(ext, e + fatdir::kExtension, 3);
    TrimTrailingSpaces(3, ext);
    const size_t n = std::strlen(name);
    name[n] = '.';
    std::memcpy(name + n + 1, ext, std::strlen(ext) + 1);
  }
  AsciiToLower(name);
  // The cast matters where char is signed, since a byte above 0x7F would then be negative and not
  // compare equal. It is replaced before the conversion below, which would take the marker for a
  // character of the name.
  if (static_cast<uint8_t>(name[0]) == fatdir::kDeletedMarker) name[0] = '!';
  return OemToUtf8(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
}

// Recognises the start of a folder: "." with the directory attribute, then an entry 32 bytes on
// that begins with "..". The caller must pass at least 34 bytes.
bool StartsWithDotPair(const uint8_t* sector) {
  return sector[0] == '.' && sector[1] == ' ' && (sector[fatdir::kAttributes] & fatattr::kDirectory) &&
         sector[32] == '.' && sector[33] == '.';
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

int32_t CFastFatRecovery::OpenVolume(const OpenedSource& source) {
  if (source.handleResult != 0) return source.handleResult;
  sourceSectorBytes_ = source.unitBytes;
  partitionStart_ = source.startSector;
  return OpenSource(source.sectorCount, source.driveLetter);
}

// Reads the boot area, takes the layout from it and loads the first FAT window.
int32_t CFastFatRecovery::OpenSource(uint64_t sourceSectors, uint16_t driveLetter) {
  driveLetter_ = driveLetter;
  int32_t rc = ReadBootArea();
  if (rc != 0) return rc;
  if (!ParseFatLayout(bootArea_.data(), bootArea_.size(), &layout_)) return winerr::kUnrecognizedVolume;
  // Volume sectors are read as whole source sectors.
  if (layout_.bytesPerSector % sourceSectorBytes_ != 0) return winerr::kNotSupported;
  bytesPerSector_ = static_cast<int32_t>(layout_.bytesPerSector);
  sectorsPerCluster_ = layout_.sectorsPerCluster;
  dataStartSector_ = layout_.dataStartSector;
  // Cluster 0 stands for the fixed root of FAT12 and FAT16, which lies outside the data area;
  // ClusterSector and ParseDirectory give it a path of its own.
  rootCluster_ = layout_.kind == FatKind::kFat32 ? layout_.rootCluster : 0;
  // The source's length in volume sectors: 8192 source sectors of 512 bytes make 1024 volume
  // sectors of 4096.
  sectorCount_ = sourceSectors * sourceSectorBytes_ / layout_.bytesPerSector;
  // Data clusters are numbered from 2, so the highest number is the count plus one: 100 clusters
  // are 2 to 101.
  maxCluster_ = layout_.clusterCount + 1;
  fatStartSector_ = layout_.reservedSectors;
  fatBytes_ = static_cast<uint64_t>(layout_.fatSectors) * layout_.bytesPerSector;
  // At most 16 MiB of the FAT are held at a time, which on FAT32, at four bytes an entry, covers
  // 4194304 clusters.
  const uint64_t windowBytes = std::min<uint64_t>(16777216, fatBytes_);
  fatWindowBytes_ = static_cast<uint32_t>(windowBytes);
  try {
    fatWindow_.assign(fatWindowBytes_, 0);
  } catch (const std::bad_alloc&) {
    // Too little memory does not fail the open: ReadFatEntry takes an empty window to mean that
    // clusters follow one another.
    fatWindow_.clear();
  }
  fatWindowValidBytes_ = 0;
  if (!fatWindow_.empty()) ReadFatWindow(0);  // a failed read leaves the window empty
  opened_ = true;
  return winerr::kSuccess;
}

int32_t CFastFatRecovery::ReadBootArea() {
  bootArea_.assign(kBootAreaBytes, 0);
  const uint32_t count = std::max<uint32_t>(1, kBootAreaBytes / sourceSectorBytes_);
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * sourceSectorBytes_);
  int32_t got = 0;
  int32_t rc = ReadSectors(&disk_, buffer.data(), partitionStart_, static_cast<int32_t>(count),
                           static_cast<int32_t>(sourceSectorBytes_), &got);
  if (rc != 0 && rc != winerr::kInvalidParameter) {
    // Only the boot sector counts: a bad sector after it costs nothing here.
    std::vector<uint8_t> readable;
    SalvageFailedRead(&disk_, buffer.data(), partitionStart_, static_cast<int32_t>(count),
                      static_cast<int32_t>(sourceSectorBytes_), 1, got, &readable);
    // Only the unbroken run from the first sector counts: if the third of eight is bad, got
    // becomes 2 and the boot area stays zero after it.
    got = 0;
    while (static_cast<size_t>(got) < readable.size() && readable[static_cast<size_t>(got)]) ++got;
  }
  if (got <= 0 || static_cast<uint64_t>(got) * sourceSectorBytes_ < kFatBootSectorBytes)
    return rc != 0 ? rc : winerr::kReadFault;
  std::memcpy(bootArea_.data(), buffer.data(),
              std::min<size_t>(kBootAreaBytes, static_cast<size_t>(got) * sourceSectorBytes_));
  return winerr::kSuccess;
}

uint64_t CFastFatRecovery::AbsoluteSector(uint64_t volumeSector) const {
  // Counts from the start of the disk in units of the volume's sector size. With 512-byte source
  // sectors, 4096-byte volume sectors and a partition at 2048, volume sector 10 becomes 2048 * 512
  // / 4096 + 10 = 266.
  return partitionStart_ * sourceSectorBytes_ / layout_.bytesPerSector + volumeSector;
}

int32_t CFastFatRecovery::ReadVolumeSectors(uint64_t volumeSector, uint32_t count, uint8_t* buffer,
                                            uint32_t* sectorsRead) {
  FoundFileRecord where;
  ClearRecord(&where);
  where.partitionStartSector = partitionStart_;
  return ReadRecordSectors(where, volumeSector, count, buffer, sectorsRead);
}

uint32_t CFastFatRecovery::SalvageVolumeSectors(uint64_t volumeSector, uint32_t count, uint8_t* buffer,
                                                std::vector<uint8_t>* readable) {
  // The result is the number of volume sectors lost, and `readable` says which ones. A volume
  // sector counts as readable only if each source sector in it is: at a ratio of 8, sector 2
  // depends on units 16 to 23.
  uint32_t got = 0;
  const int32_t rc = ReadVolumeSectors(volumeSector, count, buffer, &got);
  readable->assign(count, 1);
  if (rc == 0 && got == count) return 0;
  const uint64_t ratio = layout_.bytesPerSector / sourceSectorBytes_;
  // Outside the source (a cut image) nothing is read, as before: only a failing disk is read
  // again.
  if (rc == winerr::kInvalidParameter) {
    std::fill(readable->begin(), readable->end(), uint8_t{0});
    return kAllLost;
  }
  const uint64_t units = static_cast<uint64_t>(count) * ratio;
  if (ratio == 0 || units > static_cast<uint64_t>(INT32_MAX) / sourceSectorBytes_) {
    std::fill(readable->begin(), readable->end(), uint8_t{0});
    return count;
  }
  std::vector<uint8_t> unitReadable;
  uint64_t start = 0;
  if (__builtin_mul_overflow(volumeSector, ratio, &start) || __builtin_add_overflow(start, partitionStart_, &start)) {
    std::fill(readable->begin(), readable->end(), uint8_t{0});
    return count;
  }
  SalvageFailedRead(&disk_, buffer, start, static_cast<int32_t>(units),
                    static_cast<int32_t>(sourceSectorBytes_), static_cast<int32_t>(ratio),
                    static_cast<int32_t>(static_cast<uint64_t>(got) * ratio), &unitReadable);
  uint32_t lost = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto unit = unitReadable.begin() + static_cast<std::ptrdiff_t>(i * ratio);
    if (std::find(unit, unit + static_cast<std::ptrdiff_t>(ratio), 0) == unit + static_cast<std::ptrdiff_t>(ratio))
      continue;
    (*readable)[i] = 0;
    ++lost;
  }
  return lost;
}

// Records keep the volume start in the source's own sectors and everything else in volume
// sectors; reads go through the DiskHandle in source sectors.
int32_t CFastFatRecovery::ReadRecordSectors(const FoundFileRecord& record, uint64_t relativeSector,
                                            uint32_t count, uint8_t* buffer, uint32_t* sectorsRead) {
  *sectorsRead = 0;
  // Source sectors in one volume sector, for example 4096 / 512 = 8. It is 0 if the volume's
  // sectors are the smaller ones, and then no request can be expressed.
  const uint64_t ratio = layout_.bytesPerSector / sourceSectorBytes_;
  if (ratio == 0 || count == 0) return winerr::kInvalidParameter;
  const uint64_t units = static_cast<uint64_t>(count) * ratio;
  // The request's size in bytes must fit an int32_t: at 512 bytes a sector, 4194303 units are the
  // most.
  if (units > static_cast<uint64_t>(INT32_MAX) / sourceSectorBytes_) return winerr::kInvalidParameter;
  uint64_t start = 0;
  if (__builtin_mul_overflow(relativeSector, ratio, &start) ||
      __builtin_add_overflow(start, record.partitionStartSector, &start))
    return winerr::kInvalidParameter;
  // A read that fails part-way still reports the whole volume sectors it got: 20 units at a ratio
  // of 8 count as 2.
  int32_t got = 0;
  const int32_t rc = ReadSectorsInOneRequest(&disk_, buffer, start, static_cast<int32_t>(units),
                                             static_cast<int32_t>(sourceSectorBytes_), &got);
  *sectorsRead = static_cast<uint32_t>(static_cast<uint64_t>(got > 0 ? got : 0) / ratio);
  return rc;
}

bool CFastFatRecovery::IsDataCluster(uint32_t cluster) const {
  return cluster >= 2 && cluster <= maxCluster_;
}

// Except for the fixed root, the caller must have checked the number with IsDataCluster, as
// cluster - 2 wraps around for 0 and 1. With 8 sectors a cluster and the data area at sector 1000,
// cluster 5 starts at (5 - 2) * 8 + 1000 = 1024.
uint64_t CFastFatRecovery::ClusterSector(uint32_t cluster) const {
  if (cluster == 0 && layout_.kind != FatKind::kFat32) return layout_.rootDirStartSector;
  return static_cast<uint64_t>(cluster - 2) * sectorsPerCluster_ + dataStartSector_;
}

// ---------------------------------------------------------------- FAT access

int32_t CFastFatRecovery::ReadFatWindow(uint64_t fatByteOffset) {
  const uint64_t bps = layout_.bytesPerSector;
  // Windows start on a sector boundary: byte 5000 at 512 bytes a sector is rounded down to 4608.
  const uint64_t first = fatByteOffset / bps * bps;
  const uint64_t bytes = std::min<uint64_t>(fatWindowBytes_, fatBytes_ - first);
  fatWindowFirstByte_ = first;
  fatWindowValidBytes_ = 0;
  fatWindowReadable_.clear();
  const uint32_t sectors = static_cast<uint32_t>(bytes / bps);
  std::vector<uint8_t> readable;
  const uint32_t lost = SalvageVolumeSectors(fatStartSector_ + first / bps, sectors, fatWindow_.data(), &readable);
  if (lost == kAllLost) {
    // Known as lost: the window's other entries fail without asking again (a walk over every
    // entry would read it once per entry).
    fatWindowReadable_.assign(sectors, 0);
    fatWindowValidBytes_ = static_cast<uint64_t>(sectors) * bps;
    return winerr::kReadFault;
  }
  // Done before readability is judged, so that sectors filled from another FAT count as readable.
  if (lost > 0) TakeFromOtherFats(first / bps, &readable);
  const bool anyReadable = std::find(readable.begin(), readable.end(), 1) != readable.end();
  // The map is kept only if something is lost. An empty map means that the whole window can be
  // used, and FatBytesReadable relies on that.
  if (std::find(readable.begin(), readable.end(), 0) != readable.end()) fatWindowReadable_ = std::move(readable);
  // Known now, unreadable sectors too: they are not asked for again.
  fatWindowValidBytes_ = static_cast<uint64_t>(sectors) * bps;
  // One readable sector is enough for success here; ReadFatEntry still refuses the entries that
  // lie in lost sectors.
  return anyReadable ? winerr::kSuccess : winerr::kReadFault;
}

// The FATs are copies laid one after another, so a sector's twin lies fatSectors further on for
// each copy. With the first FAT at sector 32 and 1000 sectors to a FAT, sector 5 is looked for at
// 1037 in the second.
void CFastFatRecovery::TakeFromOtherFats(uint64_t firstFatSector, std::vector<uint8_t>* readable) {
  const uint32_t bps = layout_.bytesPerSector;
  for (size_t i = 0; i < readable->size(); ++i) {
    if ((*readable)[i]) continue;
    for (uint32_t copy = 1; copy < layout_.numberOfFats && !(*readable)[i]; ++copy) {
      const uint64_t sector = fatStartSector_ + static_cast<uint64_t>(copy) * layout_.fatSectors + firstFatSector + i;
      uint32_t got = 0;
      if (ReadVolumeSectors(sector, 1, fatWindow_.data() + i * bps, &got) == 0 && got == 1) (*readable)[i] = 1;
    }
    // Zeros alone would decode as free entries; it is the 0 left in `readable` that keeps
    // ReadFatEntry from handing them out.
    if (!(*readable)[i]) std::memset(fatWindow_.data() + i * bps, 0, bps);
  }
}

// The bytes must lie inside the window, as ReadFatEntry has made sure. Both ends are checked
// because a FAT12 entry can straddle a boundary: two bytes at offset 511 touch sectors 0 and 1 of
// 512 bytes.
bool CFastFatRecovery::FatBytesReadable(uint64_t offset, uint32_t width) const {
  if (fatWindowReadable_.empty()) return true;
  const uint64_t bps = layout_.bytesPerSector;
  const uint64_t firstSector = (offset - fatWindowFirstByte_) / bps;
  const uint64_t lastSector = (offset + width - 1 - fatWindowFirstByte_) / bps;
  for (uint64_t s = firstSector; s <= lastSector; ++s)
    if (s >= fatWindowReadable_.size() || !fatWindowReadable_[s]) return false;
  return true;
}

// Lets a walk over the entries step across a window of which nothing could be read: the result is
// the last cluster whose entry lies in it. If some sector is readable, or the cluster's entry lies
// outside the window, the cluster itself comes back.
uint32_t CFastFatRecovery::LastClusterOfLostWindow(uint32_t cluster) const {
  if (fatWindowReadable_.empty() ||
      std::find(fatWindowReadable_.begin(), fatWindowReadable_.end(), 1) != fatWindowReadable_.end())
    return cluster;
  const uint64_t end = fatWindowFirstByte_ + fatWindowValidBytes_;
  const uint32_t width = FatEntryReadBytes(layout_.kind);
  if (FatEntryOffset(layout_.kind, cluster) < fatWindowFirstByte_) return cluster;
  uint32_t last = cluster;
  // Whole windows at a time: the entries are a few bytes each, so this walks at most one window.
  while (last < maxCluster_ && FatEntryOffset(layout_.kind, last + 1) + width <= end) ++last;
  return last;
}

int32_t CFastFatRecovery::ReadFatEntry(uint32_t cluster, uint32_t* value) {
  if (value == nullptr) return winerr::kInvalidParameter;
  if (fatWindow_.empty()) {
    *value = cluster + 1;  // no FAT in memory: take the clusters as consecutive
    return winerr::kSuccess;
  }
  if (cluster > maxCluster_) return winerr::kInvalidParameter;
  const uint64_t offset = FatEntryOffset(layout_.kind, cluster);
  const uint32_t width = FatEntryReadBytes(layout_.kind);
  if (offset + width > fatBytes_) return winerr::kInvalidParameter;
  // The new window begins at this entry's sector, not on a fixed grid, so it serves the entries
  // that follow. An entry in front of it needs another load, which replaces the window.
  if (offset < fatWindowFirstByte_ || offset + width > fatWindowFirstByte_ + fatWindowValidBytes_) {
    const int32_t rc = ReadFatWindow(offset);
    if (rc != 0) return rc;
    if (offset + width > fatWindowFirstByte_ + fatWindowValidBytes_) return winerr::kReadFault;
  }
  if (!FatBytesReadable(offset, width)) return winerr::kReadFault;  // neither FAT gives it
  *value = DecodeFatEntry(layout_.kind, cluster, fatWindow_.data() + (offset - fatWindowFirstByte_));
  return winerr::kSuccess;
}

uint32_t CFastFatRecovery::NextClusterInChain(uint32_t cluster) {
  if (!IsDataCluster(cluster)) return 0;
  uint32_t v = 0;
  // An entry that cannot be read is handled like a free one, so lost FAT sectors do not by
  // themselves end a walk.
  if (ReadFatEntry(cluster, &v) != 0) v = 0;
  if (v == 0) {
    // A free entry, as in a deleted file's chain: go on while the next cluster is free too.
    const uint32_t next = cluster + 1;
    // If 20, 21 and 22 are free and 23 is in use, a walk from 20 gives 21, then 22, then 0 for the
    // end.
    if (!IsDataCluster(next)) return 0;
    uint32_t nextValue = 0;
    if (ReadFatEntry(next, &nextValue) != 0) nextValue = 0;
    return nextValue == 0 ? next : 0;
  }
  if (v >= FatEndOfChain(layout_.kind)) return 0;
  return IsDataCluster(v) ? v : 0;  // bad-cluster marks and numbers outside the data area end it
}

// ---------------------------------------------------------------- first clusters

uint32_t CFastFatRecovery::EntryFirstCluster(const uint8_t* entry, const std::string& name) {
  uint16_t low = ReadLe16(entry + fatdir::kClusterLow);
  if (layout_.kind != FatKind::kFat32) return low;
  uint16_t high = ReadLe16(entry + fatdir::kClusterHigh);
  // Deleting can clear the high word on FAT32, so a 0 in a deleted entry is not taken at its word:
  // the guesses look for a cluster whose content fits, and 0 stays if none does. A live entry's 0
  // is believed.
  if (high == 0 && FatEntryIsDeleted(entry)) {
    if (FatEntryIsDirectory(entry))
      GuessFolderClusterHigh(low, &high);
    else
      GuessFileClusterHigh(name, low, &high);
  }
  return (static_cast<uint32_t>(high) << 16) | low;
}

// Takes the first high word whose cluster opens like a folder. Without a match *high keeps its
// value and the result is still success; a failed read ends the search with its error.
int32_t CFastFatRecovery::GuessFolderClusterHigh(uint16_t low, uint16_t* high) {
  std::vector<uint8_t> sector(layout_.bytesPerSector);
  for (uint32_t h = 0; h <= kRootHighWordGuesses; ++h) {
    const uint32_t cluster = (h << 16) | low;
    if (!IsDataCluster(cluster) || ClusterSector(cluster) >= sectorCount_) break;
    uint32_t got = 0;
    const int32_t rc = ReadVolumeSectors(ClusterSector(cluster), 1, sector.data(), &got);
    if (rc != 0 || got == 0) return rc != 0 ? rc : winerr::kReadFault;
    if (StartsWithDotPair(sector.data())) {
      *high = static_cast<uint16_t>(h);
      return winerr::kSuccess;
    }
  }
  return winerr::kSuccess;
}

// The first high word whose cluster starts with the signature of the name's extension. A
// cluster that a live chain holds cannot carry the unreused data of a deleted file, so free
// candidates are preferred; only when none passes is the first passing one taken.
int32_t CFastFatRecovery::GuessFileClusterHigh(const std::string& name, uint16_t low, uint16_t* high) {
  const std::string ext = ExtensionOf(name);
  // Without a dot there is no extension whose signature could be tested, so the high word stays as
  // it was.
  if (name.find('.') == std::string::npos) return winerr::kSuccess;
  std::vector<uint8_t> sector(layout_.bytesPerSector);
  // -1 means that no candidate has passed yet, as 0 is a high word in its own right.
  int64_t firstPassing = -1;
  for (uint32_t h = 0; h <= kRootHighWordGuesses; ++h) {
    const uint32_t cluster = (h << 16) | low;
    if (!IsDataCluster(cluster) || ClusterSector(cluster) >= sectorCount_) break;
    uint32_t got = 0;
    ReadVolumeSectors(ClusterSector(cluster), 1, sector.data(), &got);
    if (got == 0) break;
    const uint64_t absolute = AbsoluteSector(ClusterSector(cluster));
    if (!CheckSignatureByExtension(sector.data(), bytesPerSector_, ext.c_str(), &disk_, bytesPerSector_,
                                   absolute))
      continue;
    uint32_t fatValue = 0;
    // Here an entry that cannot be read does not count as free, unlike in NextClusterInChain: the
    // candidate is only remembered, and the search goes on.
    if (ReadFatEntry(cluster, &fatValue) == 0 && fatValue == 0) {
      *high = static_cast<uint16_t>(h);
      return winerr::kSuccess;
    }
    if (firstPassing < 0) firstPassing = h;
  }
  if (firstPassing >= 0) *high = static_cast<uint16_t>(firstPassing);
  return winerr::kSuccess;
}

// The file's first sector is read after the directories, with the other files' (their
// sectors lie scattered over the volume): see FirstSectorChecks.
void CFastFatRecovery::QueueFirstClusterCheck(const FoundFileRecord& record, uint32_t sectorsPerCluster) {
  const std::string name = RecordName(record);
  if (name.find('.') == std::string::npos || record.itemId < 2 || !IsDataCluster(record.itemId)) return;
  const uint64_t relative =
      static_cast<uint64_t>(record.itemId - 2) * sectorsPerCluster + record.dataStartSector;
  // The position is queued as a byte offset on the disk, which CheckFirstClusters turns back into
  // a sector. If it overflows, no check is queued and the record keeps the contentCheck it was
  // stored with.
  uint64_t byte = 0;
  if (__builtin_mul_overflow(relative, uint64_t{layout_.bytesPerSector}, &byte) ||
      __builtin_add_overflow(byte, record.partitionStartSector * sourceSectorBytes_, &byte))
    return;
  firstSectors_->Add(record.recordIndex, byte, ExtensionOf(name));
}

void CFastFatRecovery::CheckFirstClusters() {
  // Scan calls this before the store's Flush whether the walk was stopped or ran to its end, so
  // files found before a stop are checked too.
  const uint64_t partitionByte = partitionStart_ * sourceSectorBytes_;
  firstSectors_->Run(
      [&](const FirstSectorChecks::Pending& p, const uint8_t* sector) {
        // With the partition at byte 1048576 and 512-byte sectors, diskByte 1049600 is relative
        // sector 2 and absolute sector 2050.
        const uint64_t relative = (p.diskByte - partitionByte) / layout_.bytesPerSector;
        const uint64_t absolute = partitionByte / layout_.bytesPerSector + relative;
        return CheckSignatureByExtension(sector, bytesPerSector_, p.extension.c_str(), &disk_,
                                         bytesPerSector_, absolute);
      },
      store_.get());
}

// ---------------------------------------------------------------- folder depth

int32_t CFastFatRecovery::GetFolderDepth(uint32_t cluster, uint32_t* depth) {
  if (depth == nullptr) return winerr::kInvalidParameter;
  *depth = 0;
  std::unordered_set<uint32_t> visited;
  return CountParentHops(cluster, depth, &visited);
}

// Follows ".." entries up to the root; a chain that comes back to a folder already seen ends.
int32_t CFastFatRecovery::CountParentHops(uint32_t cluster, uint32_t* depth,
                                          std::unordered_set<uint32_t>* visited) {
  const uint32_t count = std::max<uint32_t>(1, kBootAreaBytes / layout_.bytesPerSector);
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * layout_.bytesPerSector);
  for (uint32_t hops = 0; hops < kMaxFolderDepthHops; ++hops) {
    const bool fixedRoot = cluster == 0 && layout_.kind != FatKind::kFat32;
    if (cluster == rootCluster_ || (!fixedRoot && !IsDataCluster(cluster))) return winerr::kSuccess;
    uint32_t got = 0;
    const int32_t rc = ReadVolumeSectors(ClusterSector(cluster), count, buffer.data(), &got);
    visited->insert(cluster);
    if (rc != 0 && got == 0) return rc;
    if (buffer[fatdir::kAttributes] == fatattr::kVolumeLabel) return winerr::kSuccess;
    if (buffer[0] != '.' || buffer[32] != '.' || buffer[33] != '.') return winerr::kSuccess;
    // For a folder B inside A inside the root, B's ".." names A and A's ".." holds 0, which gives
    // a depth of 2. The 0 stands for the root on FAT32 as well, so it ends the count below.
    ++*depth;
    const uint8_t* dotdot = buffer.data() + kFatDirEntryBytes;
    const uint32_t parent = layout_.kind == FatKind::kFat32 ? FatEntryCluster32(dotdot)
                                                            : ReadLe16(dotdot + fatdir::kClusterLow);
    if (parent == 0 || visited->count(parent) != 0) return winerr::kSuccess;
    cluster = parent;
  }
  return winerr::kSuccess;
}

// ---------------------------------------------------------------- scan

int32_t CFastFatRecovery::ReportScan(int32_t percent, int32_t remaining) {
  // Without a callback the answer is 0, which Scan reads as a wish to go on.
  if (scanCallback_ == nullptr) return 0;
  return scanCallback_(callbackContext_, percent, scale_, remaining, 0, 0, 0, 0);
}

int32_t CFastFatRecovery::Scan(const char* savedRecordFile) {
  // A new scan must not see the last one's state: a cluster left in readDirectories_, for
  // instance, would be skipped as already parsed.
  folderRecords_.clear();
  foldersWithFiles_.clear();
  foldersWithFilesSet_.clear();
  readDirectories_.clear();
  directoryQueue_.clear();
  depthCache_.clear();
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  // Loading saved records reads nothing from the volume, so it comes before the check that a
  // volume is open.
  if (savedRecordFile != nullptr) return store_->Open(savedRecordFile);
  if (!opened_) return winerr::kInvalidHandle;
  firstSectors_ = std::make_unique<FirstSectorChecks>(&disk_, sourceSectorBytes_, layout_.bytesPerSector);
  int32_t rc = store_->OpenNew(MakeRecordFileName(kQuickScanPrefix, static_cast<int64_t>(partitionStart_)));
  if (rc != 0) return rc;

  directoryQueue_.push_back(rootCluster_);
  auto lastReport = std::chrono::steady_clock::now();
  int32_t lastAnswer = ReportScan(1, -1);
  int32_t step = 0;
  while (!directoryQueue_.empty()) {
    // Folders are taken from the front while StageFolder appends at the back, so one level is
    // parsed before the next.
    const uint32_t cluster = directoryQueue_.front();
    directoryQueue_.pop_front();
    // Several entries can name the same cluster and queue it more than once. Only the first insert
    // succeeds, so a directory is parsed once and folders that contain each other cannot keep the
    // walk going.
    if (readDirectories_.insert(cluster).second) ParseDirectory(cluster);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport < std::chrono::milliseconds(kPeriodicReportMs)) continue;
    lastReport = now;
    ++step;
    int32_t answer = 0;
    if (scale_ == 100)
      answer = ReportScan(1 + step, 100 - step);
    else if (scale_ == 9)
      answer = ReportScan(20 + step, -1);
    else
      continue;
    if (answer != 0) {
      // A stop keeps the files listed so far, checked and flushed, but the staged folders are not
      // written.
      CheckFirstClusters();
      store_->Flush();
      return answer;
    }
    lastAnswer = 0;
  }
  CheckFirstClusters();
  if (lastAnswer != 0) {
    store_->Flush();
    return lastAnswer;
  }
  const int32_t answer = ReportScan(80, 10);
  if (answer != 0) {
    store_->Flush();
    return answer;
  }
  // This has to wait for the end of the walk, because only then is it known which folders lead to
  // a listed file.
  WriteFolderRecords();
  // What was found must be on disk before the scan says it is done.
  const int32_t flushed = store_->Flush();
  if (flushed != 0) return flushed;
  return ReportScan(100, 0);
}

void CFastFatRecovery::WriteFolderRecords() {
  for (const uint32_t cluster : foldersWithFiles_) {
    const auto it = folderRecords_.find(cluster);
    // Marked folders without a staged record, as the root normally is, have nothing to write.
    if (it == folderRecords_.end()) continue;
    FoundFileRecord* slot = store_->NextRecordSlot();
    // The staged record carries no index of its own, so the slot's is set aside before the copy
    // overwrites it.
    const uint32_t index = slot->recordIndex;
    *slot = it->second.record;
    slot->recordIndex = index;
    slot->contentCheck = 1;
    const std::string name = RecordName(*slot);
    // The depth is the parent's, not the folder's own. ListFile builds its keys in the same way,
    // so the files and folders of one parent share a key.
    const uint32_t depth = CachedFolderDepth(it->second.parentId);
    store_->AddRelation(MakeRelationKey(depth, it->second.parentId), index, cluster, name.c_str());
  }
}

uint32_t CFastFatRecovery::CachedFolderDepth(uint32_t cluster) {
  // Counting a depth can cost a disk read for each level, hence the cache. A count that fails is
  // cached too, with the hops it had reached.
  const auto it = depthCache_.find(cluster);
  if (it != depthCache_.end()) return it->second;
  uint32_t depth = 0;
  GetFolderDepth(cluster, &depth);
  depthCache_.emplace(cluster, depth);
  return depth;
}

int32_t CFastFatRecovery::ParseDirectory(uint32_t firstCluster) {
  const bool fixedRoot = firstCluster == 0 && layout_.kind != FatKind::kFat32;
  if (!fixedRoot && !IsDataCluster(firstCluster)) return winerr::kInvalidParameter;
  const auto known = folderRecords_.find(firstCluster);
  const bool isKnown = known != folderRecords_.end();
  // Handed down to the entries, so that files in a deleted folder are listed even if their own
  // entries are not marked as deleted.
  const bool deletedFolder = isKnown && known->second.record.isDeleted != 0;
  // This and the name collector outlive the single cluster: a long name can begin in one cluster
  // and end in the next, and the number taken from a "." entry holds for the clusters after it.
  uint32_t currentId = firstCluster;
  FatLongNameCollector longName;
  const uint32_t bps = layout_.bytesPerSector;

  if (fixedRoot) {
    // The root of FAT12/16 has the size that the boot sector's root entry count gives.
    std::vector<uint8_t> root(static_cast<size_t>(layout_.rootDirSectors) * bps);
    std::vector<uint8_t> readable;
    const uint32_t lost = SalvageVolumeSectors(layout_.rootDirStartSector, layout_.rootDirSectors, root.data(), &readable);
    if (lost == kAllLost) return winerr::kReadFault;
    bool ended = false;
    ParseReadableEntries(root.data(), readable, layout_.rootDirStartSector, deletedFolder, &currentId, &longName,
                         &ended);
    // The entries that could be read have been listed by now; the error only tells that some
    // sectors were lost.
    return lost == 0 ? winerr::kSuccess : winerr::kReadFault;
  }

  const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster_) * bps;
  std::vector<uint8_t> buffer(clusterBytes);
  // With clusters of 32 KiB this allows 2097152 / 32768 = 64 of them, and at least one however
  // large a cluster is.
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / clusterBytes);
  size_t used = 0;
  const std::vector<uint32_t> chain = DirectoryChain(firstCluster, maxClusters, &used);
  WillReadDirectory(chain, used);
  for (size_t n = 0; n < chain.size(); ++n) {
    const uint32_t cluster = chain[n];
    std::vector<uint8_t> readable;
    // Only the lost sectors' entries go: the rest of the cluster and the chain are read on.
    if (SalvageVolumeSectors(ClusterSector(cluster), sectorsPerCluster_, buffer.data(), &readable) == kAllLost)
      return winerr::kReadFault;
    // The root is exempt because it has no "." and ".." entries to test.
    if (n == 0 && isKnown && firstCluster != rootCluster_) {
      if (!readable[0]) return winerr::kReadFault;  // whether it was reused cannot be told
      // A folder whose first cluster no longer opens with "." and ".." was reused.
      if (!(buffer[0] == '.' && buffer[1] == ' ' && FatEntryIsDirectory(buffer.data())) ||
          buffer[32] != '.' || buffer[33] != '.')
        return winerr::kSuccess;
    }
    bool ended = false;
    ParseReadableEntries(buffer.data(), readable, ClusterSector(cluster), deletedFolder, &currentId, &longName,
                         &ended);
    // The end marker closes the whole directory, so the clusters left in the chain are not read.
    if (ended) break;
  }
  return winerr::kSuccess;
}

// The clusters of a directory as its FAT chain gives them (the FAT is in memory), at most
// maxClusters; a chain that loops ends where it comes back. *used: how many of them, from the
// first on, the FAT marks as used (the first always counts).
std::vector<uint32_t> CFastFatRecovery::DirectoryChain(uint32_t firstCluster, uint64_t maxClusters,
                                                        size_t* used) {
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> walked;
  *used = 0;
  for (uint32_t cluster = firstCluster; cluster != 0 && chain.size() < maxClusters;
       cluster = NextClusterInChain(cluster)) {
    if (!walked.insert(cluster).second) break;
    chain.push_back(cluster);
    uint32_t value = 0;
    // The first free or unreadable cluster breaks the equality for good, so the count stops there:
    // a chain of 30 and 31 in use followed by the free 32 and 33 gives 2.
    if (*used + 1 == chain.size() && (chain.size() == 1 || (ReadFatEntry(cluster, &value) == 0 && value != 0)))
      ++*used;
  }
  return chain;
}

// Asks for a directory's used clusters before the first is read, one request per run of
// adjacent ones (the free clusters a deleted folder runs on into are read only if it goes on).
void CFastFatRecovery::WillReadDirectory(const std::vector<uint32_t>& chain, size_t used) {
  const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster_) * layout_.bytesPerSector;
  size_t runStart = 0;
  for (size_t i = 0; i < used && i < chain.size(); ++i) {
    // For the used clusters 10, 11, 12 and 20 this makes two requests: three clusters from 10 on,
    // then the one at 20.
    if (i + 1 < used && chain[i + 1] == chain[i] + 1) continue;
    WillReadVolumeSectors(ClusterSector(chain[runStart]), (i + 1 - runStart) * clusterBytes);
    runStart = i + 1;
  }
}

void CFastFatRecovery::WillReadVolumeSectors(uint64_t volumeSector, uint64_t bytes) const {
  // This only announces a read. If the position overflows nothing is asked for, and the read that
  // follows makes its own check.
  uint64_t start = 0;
  if (__builtin_mul_overflow(volumeSector, uint64_t{layout_.bytesPerSector}, &start) ||
      __builtin_add_overflow(start, partitionStart_ * sourceSectorBytes_, &start))
    return;
  disk_.device.WillRead(start, bytes);
}

void CFastFatRecovery::ParseReadableEntries(const uint8_t* buffer, const std::vector<uint8_t>& readable,
                                            uint64_t firstVolumeSector, bool deletedFolder, uint32_t* currentId,
                                            FatLongNameCollector* longName, bool* ended) {
  // Each unbroken run of readable sectors is parsed in one piece: if sector 3 of eight is lost, 0
  // to 2 form one run and 4 to 7 the next.
  const size_t bps = layout_.bytesPerSector;
  size_t at = 0;
  while (at < readable.size() && !*ended) {
    if (!readable[at]) {
      // The lost sector may have held the rest of the name, so pieces from before it must not be
      // joined to an entry after it.
      longName->Reset();
      ++at;
      continue;
    }
    size_t end = at;
    while (end < readable.size() && readable[end]) ++end;
    ParseDirectoryEntries(buffer + at * bps, (end - at) * bps, firstVolumeSector + at, deletedFolder, currentId,
                          longName, ended);
    at = end;
  }
}

void CFastFatRecovery::ParseDirectoryEntries(const uint8_t* buffer, size_t bytes, uint64_t firstVolumeSector,
                                             bool deletedFolder, uint32_t* currentId,
                                             FatLongNameCollector* longName, bool* ended) {
  const uint32_t bps = layout_.bytesPerSector;
  const size_t count = bytes / kFatDirEntryBytes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = buffer + i * kFatDirEntryBytes;
    if (e[0] == fatdir::kEndMarker) {
      *ended = true;
      return;
    }
    // Tells the check whether a whole entry follows this one in the buffer. In 512 bytes that is
    // so for entry 14, as 16 * 32 = 512, but not for entry 15.
    const bool nextReadable = (i + 2) * kFatDirEntryBytes <= bytes;
    if (!IsPlausibleDirEntry(e, nextReadable)) {
      // An entry that fails the check breaks the sequence, so the name collected so far must not
      // reach a later one.
      longName->Reset();
      continue;
    }
    if (FatEntryIsLongName(e)) {
      longName->Add(e);
      continue;
    }
    const uint8_t attr = FatEntryAttributes(e);
    const bool isFolder = (attr & fatattr::kDirectory) != 0;
    const bool isFile = !isFolder && (attr & fatattr::kArchive) != 0 && attr != fatattr::kVolumeLabel;
    std::string name;
    if (isFolder || isFile) name = longName->HasName() ? longName->Name() : ShortEntryName(e, isFolder);
    // A long name belongs to the short entry right after it. It is dropped even if that entry is
    // neither a file nor a folder, or it would pass to the next one.
    longName->Reset();
    if (isFolder) {
      // Only the short "." and ".." entries are the folder's own links; a long name like
      // "..hidden" is a folder of its own.
      if (e[0] == '.' && e[1] == ' ') {
        const uint32_t self = layout_.kind == FatKind::kFat32 ? FatEntryCluster32(e)
                                                              : ReadLe16(e + fatdir::kClusterLow);
        if (IsDataCluster(self)) *currentId = self;
        continue;
      }
      if (e[0] == '.' && e[1] == '.' && e[2] == ' ') continue;
      StageFolder(e, name, *currentId, deletedFolder);
    } else if (isFile) {
      if (!FatEntryIsDeleted(e) && !deletedFolder) continue;
      // Entry 20 lies 640 bytes in, which at 512 bytes a sector is one sector after the first.
      const uint64_t entrySector = AbsoluteSector(firstVolumeSector + (i * kFatDirEntryBytes) / bps);
      ListFile(e, name, *currentId, entrySector);
    }
  }
}

// Fills what files and folders have in common. The callers clear the record first and add the
// cluster, the flags and, for a file, the size afterwards.
void CFastFatRecovery::FillEntryRecord(const uint8_t* entry, const std::string& name, FoundFileRecord* r) {
  r->driveLetter = driveLetter_;
  r->engineKind = engineKind_;
  r->clusterBytes = sectorsPerCluster_ * layout_.bytesPerSector;
  // The record is packed: its times are filled through aligned locals. A time that does not
  // convert stays 0.
  uint64_t created = 0, accessed = 0, written = 0;
  FatCreateTimeToFileTime(entry, &created);
  FatAccessDateToFileTime(entry, &accessed);
  FatWriteTimeToFileTime(entry, &written);
  r->created = created;
  r->lastAccess = accessed;
  r->lastWrite = written;
  r->dataStartSector = dataStartSector_;
  SetRecordName(r, name);
}

void CFastFatRecovery::StageFolder(const uint8_t* entry, const std::string& name, uint32_t currentId,
                                   bool deletedFolder) {
  const uint32_t cluster = EntryFirstCluster(entry, name);
  // Staging a folder inside itself would make it its own parent, so that is refused along with
  // numbers that lead to no data cluster.
  if (cluster == 0 || cluster == currentId || !IsDataCluster(cluster)) return;
  StagedFolder staged;
  ClearRecord(&staged.record);
  FillEntryRecord(entry, name, &staged.record);
  staged.record.isFolder = 1;
  // Deletion is inherited: a live entry in a deleted folder is staged as deleted, and
  // ParseDirectory passes that on to what the folder holds.
  staged.record.isDeleted = FatEntryIsDeleted(entry) || deletedFolder ? 1 : 0;
  staged.record.contentCheck = 1;
  staged.record.itemId = cluster;
  staged.parentId = currentId;
  directoryQueue_.push_back(cluster);
  // Read while the folders queued before it are parsed.
  WillReadVolumeSectors(ClusterSector(cluster), static_cast<uint64_t>(sectorsPerCluster_) * layout_.bytesPerSector);
  folderRecords_[cluster] = staged;
}

void CFastFatRecovery::ListFile(const uint8_t* entry, const std::string& name, uint32_t currentId,
                                uint64_t entrySector) {
  FoundFileRecord record;
  ClearRecord(&record);
  FillEntryRecord(entry, name, &record);
  record.itemId = EntryFirstCluster(entry, name);
  record.size = FatEntrySize(entry);
  record.entrySector = entrySector;
  record.partitionStartSector = partitionStart_;
  record.contentCheck = 1;
  const uint32_t depth = CachedFolderDepth(currentId);
  FoundFileRecord* slot = store_->NextRecordSlot();
  // The index goes into the local copy first, so that the assignment below does not wipe it and
  // the queued signature check can name its record by it.
  record.recordIndex = slot->recordIndex;
  *slot = record;
  QueueFirstClusterCheck(record, sectorsPerCluster_);
  store_->AddRelation(MakeRelationKey(depth, currentId), record.recordIndex, record.itemId, nullptr);
  MarkFoldersWithFiles(currentId);
}

// Marks the folders from `folderId` up to the root as holders of listed files. A folder already
// marked had its way up marked with it, which also ends parent chains that loop.
void CFastFatRecovery::MarkFoldersWithFiles(uint32_t folderId) {
  // For a file in folder 9, whose parent 5 lies in the root, this marks 9 and then 5. The next
  // file in 9 returns at the first insert.
  uint32_t cur = folderId;
  for (size_t steps = 0; steps <= folderRecords_.size(); ++steps) {
    if (!foldersWithFilesSet_.insert(cur).second) return;
    foldersWithFiles_.push_back(cur);
    const auto it = folderRecords_.find(cur);
    if (it == folderRecords_.end()) return;
    const uint32_t parent = it->second.parentId;
    // The climb ends below the root, which needs no folder record of its own.
    if (parent < 2 || parent == rootCluster_ || parent == cur) return;
    cur = parent;
  }
}
