/*
 * Judges raw FAT bytes at three levels: the boot sector, a single directory entry and a whole
 * directory region. ParseFatLayout starts from IsFatBootSector's verdict, then applies stricter
 * field checks and works out where the FATs, the root directory and the data lie.
 * IsPlausibleDirCluster runs IsPlausibleDirEntry on the slots it visits and adds what only
 * neighbouring entries can show, such as matching long-name checksums. The entry tests lean on the
 * time conversions, where a date that does not convert counts against the entry.
 */
#include "engine/structures/fat_structures.h"

#include <cstring>

#include "platform/file_time.h"

namespace {

// 8 bytes 0x78, 19 bytes 0xFF, then 0x00 0x1F 0x2C.
bool HasBitLockerPattern(const uint8_t* p) {
  for (size_t i = 0; i < 8; ++i)
    if (p[i] != 0x78) return false;
  for (size_t i = 8; i < 27; ++i)
    if (p[i] != 0xFF) return false;
  return p[27] == 0x00 && p[28] == 0x1F && p[29] == 0x2C;
}

// Decides which test IsFatBootSector tries first: 65524 clusters start with FAT12/16, 65525 with
// FAT32.
constexpr uint32_t kFat16MinClusters = 65525;
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF0;  // recognition limit

// 1990-01-01 and 2050-01-01 00:00:00 as FILETIME values.
constexpr uint64_t kPlausibleFrom = 122756256000000000ull;
constexpr uint64_t kPlausibleTo = 141690816000000000ull;

bool IsClusterSizeValid(uint8_t sectorsPerCluster) {
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass
  // that test, so it is excluded first.
  return sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

bool HasBootSignature(const uint8_t* b) {
  return b[fatboot::kSignature] == 0x55 && b[fatboot::kSignature + 1] == 0xAA;
}

// Unpacks the bit fields without range checks, so a month of 0 or a second of 62 reaches
// SystemTimeToFileTime as it stands. Date 0x5A21 gives 45, 1 and 1, that is 2025-01-01; time
// 0x6000 gives 12:00:00.
SystemTime DateTime(uint16_t date, uint16_t time) {
  SystemTime t;
  t.year = static_cast<uint16_t>(1980 + (date >> 9));
  t.month = static_cast<uint16_t>((date >> 5) & 0x0F);
  t.day = static_cast<uint16_t>(date & 0x1F);
  t.hour = static_cast<uint16_t>(time >> 11);
  t.minute = static_cast<uint16_t>((time >> 5) & 0x3F);
  t.second = static_cast<uint16_t>((time & 0x1F) * 2);
  return t;
}

// A failed conversion counts as time 0.
struct EntryTimes {
  uint64_t created = 0;
  uint64_t accessed = 0;
  uint64_t written = 0;
  bool allConverted = false;
};

EntryTimes ConvertTimes(const uint8_t* entry) {
  EntryTimes t;
  // The three conversions run before their results are combined; chaining the calls with && would
  // skip the later ones after a failure and leave their times at 0.
  const bool c = FatCreateTimeToFileTime(entry, &t.created) != 0;
  const bool a = FatAccessDateToFileTime(entry, &t.accessed) != 0;
  const bool w = FatWriteTimeToFileTime(entry, &t.written) != 0;
  t.allConverted = c && a && w;
  return t;
}

// A failed conversion left at 0 lies below the window, so this test turns it away as well.
bool InPlausibleWindow(uint64_t t) { return t >= kPlausibleFrom && t <= kPlausibleTo; }

// Finds a gap inside a padded field: "AB C" is true, while "ABC" followed by blanks and an
// all-blank field are false. A leading blank before a character also counts.
bool IsBlankThenNonBlank(const uint8_t* bytes, size_t n) {
  bool blankSeen = false;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == ' ')
      blankSeen = true;
    else if (blankSeen)
      return true;
  }
  return false;
}

// The name checks that a short entry of a directory region must pass.
bool ShortEntryNameLooksWritten(const uint8_t* e) {
  bool ok = true;
  for (size_t i = 0; i < kFatShortNameBytes; ++i)
    if (e[i] < 0x20 || e[i] == '.') ok = false;
  // Name and extension are tested apart, since the blanks padding a short name before its
  // extension are normal.
  if (IsBlankThenNonBlank(e, 8) || IsBlankThenNonBlank(e + 8, 3)) ok = false;
  // Double-byte code-page characters: a high lead byte needs a high trail byte.
  size_t i = e[0] == fatdir::kDeletedMarker ? 1 : 0;
  // A deletion marker is stepped over, as 0xE5 replaced the first character and would be taken for
  // a lead byte. A pair is consumed whole: 0x83 0x8A passes and moves on by two, 0x83 0x41 fails.
  while (i <= 9) {
    if (e[i] >= 0x80) {
      if (i < 9 && e[i + 1] < 0x80) ok = false;
      i += 2;
    } else {
      ++i;
    }
  }
  return ok;
}

}  // namespace

bool IsBitLockerBootSector(const uint8_t* b) {
  // Either sign is enough: the OEM name, or the 30-byte pattern that fills offsets 480 to 509,
  // right up to the boot signature.
  if (std::memcmp(b + fatboot::kOemName, "-FVE-FS-", 8) == 0) return true;
  return HasBitLockerPattern(b + fatboot::kBitLockerPattern);
}

bool HasFat32TypeText(const uint8_t* b) {
  return std::memcmp(b + fatboot::kFat32TypeText, "FAT32   ", 8) == 0;
}

bool IsFat1216BootSector(const uint8_t* b) {
  return b[fatboot::kNumberOfFats] != 0 &&
         (ReadLe16(b + fatboot::kTotalSectors16) != 0 || ReadLe32(b + fatboot::kTotalSectors32) != 0) &&
         IsClusterSizeValid(b[fatboot::kSectorsPerCluster]) &&
         ReadLe16(b + fatboot::kFatSize16) >= 1 && HasBootSignature(b);
}

bool IsFat32BootSector(const uint8_t* b) {
  return HasFat32TypeText(b) && b[fatboot::kNumberOfFats] != 0 &&
         ReadLe32(b + fatboot::kTotalSectors32) != 0 &&
         IsClusterSizeValid(b[fatboot::kSectorsPerCluster]) &&
         ReadLe32(b + fatboot::kFatSize32) != 0 && HasBootSignature(b);
}

bool IsFatBootSector(const uint8_t* b) {
  // BitLocker is ruled out first, because such a sector may still carry field values that satisfy
  // the FAT tests below.
  if (b == nullptr || IsBitLockerBootSector(b)) return false;
  uint32_t fatSize = ReadLe16(b + fatboot::kFatSize16);
  if (fatSize == 0) fatSize = ReadLe32(b + fatboot::kFatSize32);
  uint32_t total = ReadLe32(b + fatboot::kTotalSectors32);
  if (total == 0) total = ReadLe16(b + fatboot::kTotalSectors16);
  const uint32_t bytesPerSector = ReadLe16(b + fatboot::kBytesPerSector);
  const uint32_t sectorsPerCluster = b[fatboot::kSectorsPerCluster];
  // The zero tests also protect the divisions that follow.
  if (bytesPerSector == 0 || sectorsPerCluster == 0 || bytesPerSector % 512 != 0) return false;
  const uint32_t rootSectors = ReadLe16(b + fatboot::kRootEntryCount) * 32u / bytesPerSector;
  // Metadata that does not fit in the volume would wrap the count around to a large number
  // that can pass as FAT32; such a boot sector describes no volume.
  const uint64_t metadata = static_cast<uint64_t>(rootSectors) +
                            static_cast<uint64_t>(b[fatboot::kNumberOfFats]) * fatSize +
                            ReadLe16(b + fatboot::kReservedSectors);
  if (metadata > total) return false;
  // The cast loses nothing: the total has 32 bits and the metadata was just shown not to exceed
  // it.
  const uint32_t clusters = static_cast<uint32_t>(total - metadata) / sectorsPerCluster;
  // Both tests are tried on either side of the limit, so the count only sets their order. What it
  // can refuse by itself is a count of kFat32MaxClusters or more.
  if (clusters < kFat16MinClusters) return IsFat1216BootSector(b) || IsFat32BootSector(b);
  if (clusters < kFat32MaxClusters) return IsFat32BootSector(b) || IsFat1216BootSector(b);
  return false;
}

// The result is built in a local and copied at the very end, so *layout is untouched whenever this
// returns false.
bool ParseFatLayout(const uint8_t* b, size_t length, FatLayout* layout) {
  if (b == nullptr || layout == nullptr || length < kFatBootSectorBytes) return false;
  if (!IsFatBootSector(b)) return false;
  FatLayout l;
  l.bytesPerSector = ReadLe16(b + fatboot::kBytesPerSector);
  // IsFatBootSector asks only for a multiple of 512; a size such as 1536 gets through there and is
  // stopped here.
  if (l.bytesPerSector < 512 || (l.bytesPerSector & (l.bytesPerSector - 1)) != 0) return false;
  l.sectorsPerCluster = b[fatboot::kSectorsPerCluster];
  if (!IsClusterSizeValid(static_cast<uint8_t>(l.sectorsPerCluster))) return false;
  l.reservedSectors = ReadLe16(b + fatboot::kReservedSectors);
  l.numberOfFats = b[fatboot::kNumberOfFats];
  if (l.reservedSectors == 0 || l.numberOfFats == 0) return false;
  l.totalSectors = ReadLe32(b + fatboot::kTotalSectors32);
  if (l.totalSectors == 0) l.totalSectors = ReadLe16(b + fatboot::kTotalSectors16);

  // The type text alone chooses which FAT size field is read and whether a fixed root directory
  // exists. A sector whose chosen field is 0 is refused, even if the other field is filled.
  const bool fat32 = HasFat32TypeText(b);
  uint64_t fatSectors = fat32 ? ReadLe32(b + fatboot::kFatSize32) : ReadLe16(b + fatboot::kFatSize16);
  if (fatSectors == 0) return false;
  l.fatSectors = static_cast<uint32_t>(fatSectors);
  uint64_t dataStart = l.reservedSectors + fatSectors * l.numberOfFats;
  if (!fat32) {
    l.rootEntryCount = ReadLe16(b + fatboot::kRootEntryCount);
    if (l.rootEntryCount == 0) return false;
    // Rounds up: 500 entries take 16000 bytes, and (16000 + 511) / 512 gives 32 sectors.
    l.rootDirSectors = (l.rootEntryCount * 32u + l.bytesPerSector - 1) / l.bytesPerSector;
    l.rootDirStartSector = static_cast<uint32_t>(dataStart);
    dataStart += l.rootDirSectors;
  }
  // Besides leaving room for data, this bounds dataStart by a 32-bit total, which makes the
  // narrowing casts of the start sectors exact.
  if (dataStart >= l.totalSectors) return false;
  l.dataStartSector = static_cast<uint32_t>(dataStart);
  const uint64_t clusters = (l.totalSectors - dataStart) / l.sectorsPerCluster;
  if (clusters == 0) return false;

  if (fat32) {
    l.kind = FatKind::kFat32;
  } else {
    // Chosen from the full count, before it is cut below: 4084 clusters make FAT12, 4085 make
    // FAT16. Cutting first could change the entry width.
    l.kind = clusters <= kFat12MaxClusters ? FatKind::kFat12 : FatKind::kFat16;
  }
  // The FAT must hold an entry for every cluster (and the two reserved ones); a volume claiming
  // more clusters than its FAT can address is cut to what the FAT covers.
  const uint64_t fatBytes = fatSectors * l.bytesPerSector;
  const uint64_t fatEntries = l.kind == FatKind::kFat12   ? fatBytes * 2 / 3
                              : l.kind == FatKind::kFat16 ? fatBytes / 2
                                                          : fatBytes / 4;
  // Cluster 2 needs the third entry, and the subtraction below must not wrap. A single 512-byte
  // FAT12 sector holds 341 entries and so covers 339 clusters.
  if (fatEntries < 3) return false;
  uint64_t usable = clusters;
  if (usable > fatEntries - 2) usable = fatEntries - 2;
  // Cluster numbers stop below the bad-cluster marker of each entry width.
  const uint64_t maxClusters = l.kind == FatKind::kFat12   ? 0xFF7 - 2
                               : l.kind == FatKind::kFat16 ? 0xFFF7 - 2
                                                           : 0x0FFFFFF7 - 2;
  // For FAT16 the cap is 65525 clusters, whose highest number is 65526 or 0xFFF6, one below the
  // marker.
  if (usable > maxClusters) usable = maxClusters;
  l.clusterCount = static_cast<uint32_t>(usable);
  if (fat32) {
    l.rootCluster = ReadLe32(b + fatboot::kRootCluster32) & 0x0FFFFFFF;
    // Checked against the reduced count, so the root cluster is sure to have an entry in the FAT.
    if (l.rootCluster < 2 || l.rootCluster > l.clusterCount + 1) return false;
  }
  *layout = l;
  return true;
}

int32_t FatCreateTimeToFileTime(const uint8_t* e, uint64_t* fileTime) {
  SystemTime t = DateTime(ReadLe16(e + fatdir::kCreateDate), ReadLe16(e + fatdir::kCreateTime));
  // Stored seconds are even; this byte adds hundredths of a second on top. A value of 150 adds one
  // second and 500 milliseconds.
  const uint8_t fine = e[fatdir::kCreateFine];
  t.second = static_cast<uint16_t>(t.second + fine / 100);
  t.milliseconds = static_cast<uint16_t>((fine % 100) * 10);
  return SystemTimeToFileTime(t, fileTime);
}

int32_t FatAccessDateToFileTime(const uint8_t* e, uint64_t* fileTime) {
  // The entry stores no access time, so the result is midnight of that day.
  return SystemTimeToFileTime(DateTime(ReadLe16(e + fatdir::kAccessDate), 0), fileTime);
}

int32_t FatWriteTimeToFileTime(const uint8_t* e, uint64_t* fileTime) {
  return SystemTimeToFileTime(DateTime(ReadLe16(e + fatdir::kWriteDate), ReadLe16(e + fatdir::kWriteTime)),
                              fileTime);
}

void TrimTrailingSpaces(size_t fieldLength, char* field) {
  // Walks back from the end and stops at the first other byte, so inner blanks stay. A field
  // without trailing blanks gets no terminator.
  for (size_t i = fieldLength; i > 0 && field[i - 1] == ' '; --i) field[i - 1] = '\0';
}

void AsciiToLower(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

namespace {

// Bytes below 0x80 that a short name may not hold: controls, lower case and \ / : * ? " < > | .
struct RefusedShortNameBytes {
  bool refused[128] = {};
  constexpr RefusedShortNameBytes() {
    for (int c = 0; c < 0x20; ++c) refused[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) refused[c] = true;
    for (const char* p = "\\/:*?\"<>|."; *p != '\0'; ++p) refused[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr RefusedShortNameBytes kRefusedShortNameBytes;

}  // namespace

uint32_t IsInvalidShortName(const uint8_t* name) {
  for (size_t i = 0; i < kFatShortNameBytes; ++i) {
    const uint8_t c = name[i];
    // The range test must come first, as the table has 128 slots. Higher bytes are code-page
    // characters and are accepted, the deletion marker among them.
    if (c < 0x80 && kRefusedShortNameBytes.refused[c]) return 1;
  }
  return 0;
}

// Rotates the sum right by one bit, then adds the next byte modulo 256. For a name starting "AB"
// the sum is 0x41, then 0x80 + 0x20 + 0x42 = 0xE2.
uint8_t LfnChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kFatShortNameBytes; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// Reads 64 bytes from a non-null pointer, so the caller must know that the following entry is in
// its buffer.
uint32_t IsDotDirPair(const uint8_t* e) {
  if (e == nullptr) return 0;
  const uint8_t* next = e + kFatDirEntryBytes;
  if (e[0] != '.' || !FatEntryIsDirectory(e) || FatEntrySize(e) != 0) return 0;
  if (next[0] != '.' || next[1] != '.' || !FatEntryIsDirectory(next) || FatEntrySize(next) != 0)
    return 0;
  const EntryTimes a = ConvertTimes(e);
  const EntryTimes b = ConvertTimes(next);
  // Two times that both fail to convert are 0 and compare equal, so unreadable dates do not break
  // the pair.
  return a.created == b.created && a.accessed == b.accessed && a.written == b.written ? 1 : 0;
}

// The attribute rules here are mirrored by FatPlausibleAttributeMask. Accepting a further
// attribute value here without adding it there would let MayBePlausibleDirEntry reject entries
// that this function takes.
uint32_t IsPlausibleDirEntry(const uint8_t* e, bool nextReadable) {
  // Must precede the name test, which refuses the '.' that opens such a pair.
  if (nextReadable && IsDotDirPair(e)) return 1;
  const uint8_t attr = FatEntryAttributes(e);
  const uint32_t size = FatEntrySize(e);
  const uint16_t high = ReadLe16(e + fatdir::kClusterHigh);
  const uint16_t low = ReadLe16(e + fatdir::kClusterLow);
  const bool directory = (attr & fatattr::kDirectory) != 0;
  const bool deleted = FatEntryIsDeleted(e);
  // An empty file owns no clusters, so a start cluster beside a size of 0 is a contradiction.
  if (size == 0 && !directory && (high != 0 || low != 0)) return 0;
  if (attr == fatattr::kVolumeLabel) {
    if (size != 0 || high != 0 || low != 0) return 0;
  } else if ((attr & fatattr::kVolumeLabel) != 0 && attr != fatattr::kLongName) {
    return 0;
  }
  if (directory && (attr & fatattr::kReadOnly) != 0) return 0;
  if ((attr & 0xC0) != 0) return 0;
  if (directory && !deleted && size != 0) return 0;
  if (attr == fatattr::kLongName) {
    // The last-entry flag is removed first: 0x43 is number 3. Deletion overwrites this byte with
    // 0xE5, so a deleted entry has no number left to test.
    if (!deleted && (e[fatdir::kLfnSequence] & ~fatdir::kLfnLastFlag) > kFatMaxLfnSequence)
      return 0;
    return low == 0 ? 1 : 0;
  }
  if (attr != fatattr::kVolumeLabel && (attr & (fatattr::kDirectory | fatattr::kArchive)) == 0)
    return 0;
  if (attr != fatattr::kVolumeLabel && IsInvalidShortName(e) != 0) return 0;
  // The tests are independent of each other; the costly time conversion comes last, so that
  // random bytes are mostly turned away before it.
  if (!deleted && !directory) {
    const EntryTimes t = ConvertTimes(e);
    if (!InPlausibleWindow(t.created) || !InPlausibleWindow(t.accessed) ||
        !InPlausibleWindow(t.written))
      return 0;
  }
  return 1;
}

uint32_t IsPlausibleDirCluster(const uint8_t* buffer, size_t length) {
  // Too few bytes for one entry give nothing to object to, so the answer is 1, even for a null
  // buffer.
  if (length < kFatDirEntryBytes) return 1;
  if (buffer == nullptr) return 0;
  // The first entry must be plausible (or end the directory, which a first entry may not).
  if (!MayBePlausibleDirEntry(buffer)) return 0;
  const size_t count = length / kFatDirEntryBytes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = buffer + i * kFatDirEntryBytes;
    if (e[0] == fatdir::kEndMarker) {
      if (i == 0) return 0;
      // After the end marker the rest must be zero, including any tail shorter than one entry.
      for (const uint8_t* p = e; p < buffer + length; ++p)
        if (*p != 0) return 0;
      return 1;
    }
    const bool nextReadable = i + 1 < count;
    if (!IsPlausibleDirEntry(e, nextReadable)) return 0;
    // Equal halves point to a repeating 16-byte fill rather than an entry.
    if (std::memcmp(e + 1, e + 17, 14) == 0) return 0;
    if (FatEntryIsLongName(e)) {
      const uint8_t checksum = e[fatdir::kLfnChecksum];
      size_t followingLfn = 0;
      // Looks ahead to the short entry this long name belongs to; all parts on the way must carry
      // the same checksum. A region that ends before the short entry is accepted.
      for (size_t j = i + 1; j < count; ++j) {
        const uint8_t* f = buffer + j * kFatDirEntryBytes;
        if (!IsPlausibleDirEntry(f, j + 1 < count)) return 0;
        if (FatEntryIsLongName(f)) {
          if (f[fatdir::kLfnChecksum] != checksum) return 0;
          if (++followingLfn >= kFatMaxLfnSequence) break;
          continue;
        }
        // Deletion replaced the first name byte, so the checksum of a deleted entry can no longer
        // be reproduced.
        if (!FatEntryIsDeleted(f) && LfnChecksum(f) != checksum) return 0;
        break;
      }
      continue;
    }
    bool ok = true;
    if (FatEntryAttributes(e) != fatattr::kVolumeLabel) {
      uint64_t created = 0;
      // Only convertibility matters here, but it also covers directories and deleted entries,
      // which the time window in IsPlausibleDirEntry leaves out.
      if (FatCreateTimeToFileTime(e, &created) == 0) ok = false;
    }
    if (!ShortEntryNameLooksWritten(e)) ok = false;
    if (!ok) return 0;
  }
  return 1;
}
