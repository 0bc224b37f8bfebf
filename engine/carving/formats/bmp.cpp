// Carved .bmp, .dib files: the table rows, the match and length rules, and a first sector the match
// rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"bmp", kFileTypeBmp},
    {"dib", kFileTypeBmp},
};

std::vector<uint8_t> Sample() {
  return {'B', 'M', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28};
}

}  // namespace

FileTypeId MatchBmp(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 40)) return FILE_TYPE_NONE;
  if (!Eq(b, "BM", 2) && !Eq(b, "BA", 2)) return FILE_TYPE_NONE;
  if (ReadLe16(b + 6) != 0 || ReadLe16(b + 8) != 0) return FILE_TYPE_NONE;
  // The info header of every bitmap version: core (12), classic (40), the two Adobe variants
  // (52, 56), OS/2 2 (64), V4 (108) and V5 (124), which current encoders write.
  switch (ReadLe32(b + 14)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return kFileTypeBmp;
    default: return FILE_TYPE_NONE;
  }
}

uint64_t GetBmpLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 6) return 0;
  return Capped(ReadLe32(b + 2), 128 * kMiB);
}

extern constinit const CarveFormat kBmpFormat = {
    .rows = kRows,
    .match = MatchBmp,
    .length = GetBmpLength,
    .signature = Starts("B"sv, "MA"sv),
    .sample = Sample,
    .sampleLength = 0,
};
