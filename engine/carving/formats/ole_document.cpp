// Carved .doc, .dot, .wps, .wpt, .xls, .xlt, .xla, .et, .ett, .ppt, .pot, .pps, .dps, .dpt, .ole
// files: the table rows, the match and length rules, and a first sector the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

// Recognises compound files by their eight-byte signature, decides whether they hold a Word,
// Excel, PowerPoint or other document, and works out how long they are. MatchOleDocument hands a
// signature hit to ClassifyOleDocument, which looks at the first sector after the header and then
// at the directory. Length comes from the file allocation table (FAT) through GetOleSizeFromFat,
// and from a text search only when that returns 0. The reads behind classification and the FAT are
// relative to currentSector in the carve context, so it must point at the header being examined.
constexpr FormatRow kRows[] = {
    {"doc", kFileTypeDoc},
    {"dot", kFileTypeDoc},
    {"wps", kFileTypeDoc},
    {"wpt", kFileTypeDoc},
    {"xls", kFileTypeXls},
    {"xlt", kFileTypeXls},
    {"xla", kFileTypeXls},
    {"et", kFileTypeXls},
    {"ett", kFileTypeXls},
    {"ppt", kFileTypePpt},
    {"pot", kFileTypePpt},
    {"pps", kFileTypePpt},
    {"dps", kFileTypePpt},
    {"dpt", kFileTypePpt},
    {"ole", kFileTypeOle},
};

// One byte less than 128 MiB; it bounds both the FAT-derived size and the fallback search.
constexpr uint64_t kOleCap = 0x7FFFFFF;

constexpr uint32_t kOleEndOfChain = 0xFFFFFFFC;  // FFFFFFFC..FFFFFFFF end a DIFAT chain
constexpr uint32_t kOleFree = 0xFFFFFFFF;

// Compound-file sector k (of the file's own sector size) into out; the header is sector -1.
bool ReadOleSector(uint32_t k, uint32_t sectorBytes, std::vector<uint8_t>* out) {
  out->assign(sectorBytes, 0);
  // Widening before the addition keeps large sector numbers from wrapping. With 512-byte sectors,
  // k = 2 gives offset 1536.
  const uint64_t offset = (static_cast<uint64_t>(k) + 1) * sectorBytes;
  return ReadCarveBytes(GetCarveContext().currentSector, offset, out->data(), sectorBytes);
}

// The number of the compound-file sector that holds the last FAT sector, or false.
bool LastFatSector(const uint8_t* header, uint32_t fatCount, uint32_t difatCount,
                   uint32_t entriesPerSector, uint32_t sectorBytes, uint32_t* last) {
  constexpr uint32_t kHeaderEntries = 109;
  if (difatCount == 0) {
    if (fatCount > kHeaderEntries) return false;
    *last = ReadLe32(header + 76 + 4 * (fatCount - 1));
    return true;
  }
  // Cannot wrap below zero: GetOleSizeFromFat rejects a header that has DIFAT sectors but fewer
  // than 109 FAT sectors.
  const uint32_t beyond = fatCount - kHeaderEntries;  // FAT sectors listed in DIFAT sectors
  if (beyond == 0) {
    *last = ReadLe32(header + 76 + 4 * (kHeaderEntries - 1));
    return true;
  }
  const uint32_t perDifat = entriesPerSector - 1;  // the last entry links the next DIFAT sector
  // Rounds up. With 512-byte sectors, 300 FAT sectors leave 191 beyond the header; at 127 per
  // DIFAT sector that needs 2, and the last number is at index 190 % 127 = 63 of the second.
  const uint32_t needed = (beyond + perDifat - 1) / perDifat;
  uint32_t difat = ReadLe32(header + 68);
  std::vector<uint8_t> sector;
  // The count, not the chain's end mark, ends the loop, so a chain that links back to itself still
  // terminates.
  for (uint32_t i = 0; i < needed; ++i) {
    if (difat >= kOleEndOfChain || !ReadOleSector(difat, sectorBytes, &sector)) return false;
    if (i + 1 < needed) {
      difat = ReadLe32(sector.data() + 4 * perDifat);
    } else {
      *last = ReadLe32(sector.data() + 4 * ((beyond - 1) % perDifat));
    }
  }
  return true;
}

// The compound-file sector size of a header: 512 or 4096 by its sector shift. A header too
// short to tell, or with another shift, is read as the common 512.
uint32_t OleSectorSize(const uint8_t* header, int32_t byteCount) {
  if (byteCount >= 32) {
    const uint16_t shift = ReadLe16(header + 30);
    if (shift == 12) return 4096;
  }
  return 512;
}

// The first three fields are stored little-endian and the last eight bytes in plain order, so d1 =
// 0x00020906 matches the bytes 06 09 02 00.
bool GuidEquals(const uint8_t* stored, uint32_t d1, uint16_t d2, uint16_t d3,
                const uint8_t d4[8]) {
  return ReadLe32(stored) == d1 && ReadLe16(stored + 4) == d2 && ReadLe16(stored + 6) == d3 &&
         std::memcmp(stored + 8, d4, 8) == 0;
}

// Compares without regard to case and accepts longer names. The caller must make sure that two
// bytes per character of `text` are readable at `name`.
bool Utf16NameStartsWith(const uint8_t* name, const char* text) {
  for (size_t k = 0; text[k] != '\0'; ++k) {
    const uint16_t unit = ReadLe16(name + 2 * k);
    // Units from 0x80 up are refused first, which also keeps the argument of tolower in its valid
    // range.
    if (unit >= 0x80 || std::tolower(unit) != std::tolower(static_cast<unsigned char>(text[k])))
      return false;
  }
  return true;
}

// The class id at offset 80 of the first entry decides when it is a known one; otherwise the first
// 128-byte entry with a telling stream name does. `directory` must hold at least 96 bytes, and
// only the entries within `bytes` are considered.
FileTypeId ClassifyByDirectory(const uint8_t* directory, uint32_t bytes) {
  static const uint8_t kOfficeTail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  static const uint8_t kPptTail[8] = {0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
  const uint8_t* classId = directory + 80;
  if (GuidEquals(classId, 0x00020906, 0, 0, kOfficeTail)) return kFileTypeDoc;
  if (GuidEquals(classId, 0x00020820, 0, 0, kOfficeTail) ||
      GuidEquals(classId, 0x00020810, 0, 0, kOfficeTail))
    return kFileTypeXls;
  if (GuidEquals(classId, 0x64818D10, 0x4F9B, 0x11CF, kPptTail)) return kFileTypePpt;
  for (uint32_t entry = 0; entry + 128 <= bytes; entry += 128) {
    const uint8_t* name = directory + entry;
    if (Utf16NameStartsWith(name, "WordDocument")) return kFileTypeDoc;
    if (Utf16NameStartsWith(name, "Workbook")) return kFileTypeXls;
    if (Utf16NameStartsWith(name, "PowerPoint Document")) return kFileTypePpt;
  }
  return kFileTypeOle;
}

// The signature alone is enough, because everything after it only selects which type is returned.
std::vector<uint8_t> Sample() {
  return {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
}

}  // namespace

FileTypeId MatchOleDocument(const uint8_t* b, int32_t n) {
  static const uint8_t kOle2[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!Has(b, n, 8) || std::memcmp(b, kOle2, 8) != 0) return FILE_TYPE_NONE;
  return ClassifyOleDocument(b, n);
}

// Each failed read or unknown content ends in kFileTypeOle, so a file with the right signature is
// still matched, just under the general type.
FileTypeId ClassifyOleDocument(const uint8_t* header, int32_t byteCount) {
  const CarveContext& ctx = GetCarveContext();
  const uint32_t cfs = OleSectorSize(header, byteCount);
  // Sized for 4096, the larger of the two values OleSectorSize returns.
  uint8_t sector[4096] = {};
  // Compound-file sector n starts (n + 1) sectors of its own size after the header.
  if (!ReadCarveBytes(ctx.currentSector, cfs, sector, cfs)) return kFileTypeOle;
  if (ReadLe16(sector) == 0xA5EC) return kFileTypeDoc;
  if (ReadLe16(sector) == 0x0809 && ReadLe16(sector + 2) == 0x0010 &&
      ReadLe16(sector + 4) == 0x0600)
    return kFileTypeXls;
  // The directory's start sector is the four bytes at offset 48, so 52 header bytes are needed.
  if (byteCount < 52) return kFileTypeOle;
  const uint64_t directoryStart = ReadLe32(header + 48);
  std::memset(sector, 0, sizeof sector);
  if (!ReadCarveBytes(ctx.currentSector, (directoryStart + 1) * cfs, sector, cfs))
    return kFileTypeOle;
  return ClassifyByDirectory(sector, cfs);
}

// Returns 0 when the header or the FAT gives no usable answer, which sends GetOleDocumentLength to
// its text search.
uint64_t GetOleSizeFromFat(const uint8_t* header, int32_t byteCount) {
  if (header == nullptr || byteCount < 512) return 0;
  const uint32_t shift = ReadLe16(header + 30);
  if (shift != 9 && shift != 12) return 0;
  const uint32_t sectorBytes = 1u << shift;
  const uint32_t entries = sectorBytes / 4;
  // The number of FAT sectors that would cover the whole range of sector numbers; larger counts
  // mean a damaged header. For 512-byte sectors it is 0x2000000.
  const uint32_t max = (0xFFFFFFFAu >> (shift - 2)) + 1;
  const uint32_t fatCount = ReadLe32(header + 44);
  const uint32_t miniCount = ReadLe32(header + 64);
  const uint32_t difatCount = ReadLe32(header + 72);
  // A zero count must stop here, since LastFatSector indexes the header list with fatCount - 1.
  if (fatCount == 0 || fatCount > max || miniCount > max) return 0;
  if (difatCount > max / (entries - 1) + 1) return 0;
  if (difatCount > 0 && fatCount < 109) return 0;

  uint32_t last = 0;
  if (!LastFatSector(header, fatCount, difatCount, entries, sectorBytes, &last)) return 0;
  std::vector<uint8_t> fat;
  if (last >= kOleEndOfChain || !ReadOleSector(last, sectorBytes, &fat)) return 0;
  uint32_t freeEntries = 0;
  // Counts the unused entries at the tail of the last FAT sector; free entries before the last
  // used one still occupy space in the file.
  while (freeEntries < entries && ReadLe32(fat.data() + 4 * (entries - 1 - freeEntries)) == kOleFree)
    ++freeEntries;
  // The extra 1 is the header, which no FAT entry describes. One FAT sector of 128 entries with
  // 100 free at its end gives 128 + 1 - 100 = 29 sectors, or 14848 bytes.
  const uint64_t used = static_cast<uint64_t>(fatCount) * entries + 1 - freeEntries;
  return CapToCarveArea(std::min(used * sectorBytes, kOleCap));
}

uint64_t GetOleDocumentLength(const uint8_t* b, int32_t n) {
  const uint64_t fromFat = GetOleSizeFromFat(b, n);
  if (fromFat != 0) return fromFat;
  static const uint8_t kCompObj[6] = {0x01, 0x00, 0xFE, 0xFF, 0x03, 0x0A};
  static const uint8_t kWordText[26] = {'M', 'i', 'c', 'r', 'o', 's', 'o', 'f', 't',
                                        ' ', 'O', 'f', 'f', 'i', 'c', 'e', ' ', 'W',
                                        'o', 'r', 'd', ' ', 0xCE, 0xC4, 0xB5, 0xB5};
  const uint64_t ss = SectorSize();
  return ReadOnLength(kOleCap, ReadOnStop::kNone, b, n, [ss](const ReadOnChunk& c, uint64_t* length) {
    // The text counts only in a chunk where this marker is also found, whole or straddling its
    // start; otherwise reading goes on.
    if (FindBytes(c.bytes, c.searchBytes, kCompObj, 6) == nullptr &&
        FindStraddlingMarker(c, kCompObj, 6) < 0)
      return false;
    const uint8_t* text = FindBytes(c.bytes, c.searchBytes, kWordText, 26);
    const int64_t straddle = FindStraddlingMarker(c, kWordText, 26);
    if (text == nullptr && straddle < 0) return false;
    // A straddling hit begins before this chunk, so it wins over one inside. It is already a file
    // offset, while the other needs c.base added. The sum is then rounded up to a whole sector:
    // 1000 becomes 1024 when sectors are 512 bytes.
    const uint64_t end =
        (straddle >= 0 ? static_cast<uint64_t>(straddle) : c.base + (text - c.bytes)) + 26;
    *length = (end + ss - 1) / ss * ss;
    return true;
  });
}

// The signature bytes are the first two of the eight that MatchOleDocument compares, so the two
// must stay in step.
extern constinit const CarveFormat kOleDocumentFormat = {
    .rows = kRows,
    .match = MatchOleDocument,
    .length = GetOleDocumentLength,
    .signature = Starts("\xD0"sv, "\xCF"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
