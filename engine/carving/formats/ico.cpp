// Carved .ico files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

// Recognises an icon by its directory alone: the images must lie back to back in entry order,
// starting right after the directory. That layout lets the length rule read only the last entry,
// whose offset plus size ends the file.
constexpr FormatRow kRows[] = {
    {"ico", kFileTypeIco},
};

// One entry of 1000 bytes (0x3E8) at offset 22 (0x16), just past the directory, so the file ends
// at 1022.
std::vector<uint8_t> Sample() {
  return {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0xE8,
          0x03, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00};
}

}  // namespace

FileTypeId MatchIco(const uint8_t* b, int32_t n) {
  static const uint8_t kIcon[4] = {0, 0, 1, 0};
  if (!Has(b, n, 16) || std::memcmp(b, kIcon, 4) != 0) return FILE_TYPE_NONE;
  const uint32_t count = ReadLe16(b + 4);
  const uint64_t directoryEnd = 6 + 16ull * count;
  // The loop reads every entry, so all must be in the buffer: 512 bytes hold at most 31 (6 + 16 *
  // 31 = 502).
  if (count == 0 || directoryEnd > static_cast<uint64_t>(n)) return FILE_TYPE_NONE;
  uint64_t expected = directoryEnd;  // 64-bit: the sizes of 65535 entries cannot wrap it
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = b + 6 + 16 * i;
    if (entry[3] != 0 || ReadLe32(entry + 12) != expected) return FILE_TYPE_NONE;
    expected += ReadLe32(entry + 8);
  }
  return kFileTypeIco;
}

uint64_t GetIcoLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 6) return SectorSize();
  const uint32_t count = ReadLe16(b + 4);
  const uint64_t last = 6 + 16ull * (count == 0 ? 0 : count - 1);
  if (count == 0 || last + 16 > static_cast<uint64_t>(n)) return SectorSize();
  // Widened before adding, since two 32-bit fields can sum past 32 bits.
  const uint64_t end = static_cast<uint64_t>(ReadLe32(b + last + 12)) + ReadLe32(b + last + 8);
  return Capped(end, 128 * kMiB);
}

extern constinit const CarveFormat kIcoFormat = {
    .rows = kRows,
    .match = MatchIco,
    .length = GetIcoLength,
    .signature = Starts("\x00"sv, "\x00"sv),
    .sample = Sample,
    .sampleLength = 1022,
};
