// Carved .ttf files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

// Recognises a TrueType font by its table directory and takes its length from the same directory.
// Both rules work on the given buffer alone: MatchTtf needs the whole directory in it, while
// GetTtfLength uses as many records as fit.
constexpr FormatRow kRows[] = {
    {"ttf", kFileTypeTtf},
};

std::vector<uint8_t> Sample() {
  return {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
          0x00, 0x00};
}

}  // namespace

FileTypeId MatchTtf(const uint8_t* b, int32_t n) {
  static const uint8_t kVersion[4] = {0, 1, 0, 0};
  if (!Has(b, n, 16) || std::memcmp(b, kVersion, 4) != 0) return FILE_TYPE_NONE;
  const uint32_t count = ReadBe16(b + 4);
  if (count == 0 || ReadBe16(b + 6) == 0 || ReadBe16(b + 8) == 0 || ReadBe16(b + 10) == 0)
    return FILE_TYPE_NONE;
  // The directory is a 12-byte header and 16 bytes per table. The sample has one table, so the
  // version bytes must appear again at 12 + 16 = 28, and 32 bytes are needed.
  const uint64_t afterDirectory = 12 + 16ull * count;
  if (afterDirectory + 4 > static_cast<uint64_t>(n)) return FILE_TYPE_NONE;
  return std::memcmp(b + afterDirectory, kVersion, 4) == 0 ? kFileTypeTtf : FILE_TYPE_NONE;
}

// A font file beyond this is no font.
uint64_t GetTtfLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 12) return SectorSize();
  const uint32_t count = ReadBe16(b + 4);
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t record = 12 + 16ull * i;
    if (record + 16 > static_cast<uint64_t>(n)) break;
    // Tables may lie in any order, so the largest offset plus length is the file's end: offset
    // 1000 and length 200 give 1200. The sum is 64-bit because two 32-bit values can overflow.
    const uint64_t tableEnd =
        static_cast<uint64_t>(ReadBe32(b + record + 8)) + ReadBe32(b + record + 12);
    end = std::max(end, tableEnd);
  }
  return Capped(end, 256 * kMiB);
}

extern constinit const CarveFormat kTtfFormat = {
    .rows = kRows,
    .match = MatchTtf,
    .length = GetTtfLength,
    .signature = Starts("\x00"sv, "\x01"sv),
    .sample = Sample,
    .sampleLength = 0,
};
