// Carved .swf files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"swf", kFileTypeSwf},
};

std::vector<uint8_t> Sample() {
  return {'F', 'W', 'S', 0x05};
}

}  // namespace

FileTypeId MatchSwf(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 8)) return FILE_TYPE_NONE;
  if (Eq(b, "CWS", 3) && b[3] >= 6 && b[3] <= 15) return kFileTypeSwf;
  if (Eq(b, "FWS", 3) && b[3] < 6) return kFileTypeSwf;
  return FILE_TYPE_NONE;
}

uint64_t GetSwfLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 8 || b[0] != 'F') return SectorSize();
  return Capped(ReadLe32(b + 4), 256 * kMiB);
}

extern constinit const CarveFormat kSwfFormat = {
    .rows = kRows,
    .match = MatchSwf,
    .length = GetSwfLength,
    .signature = Starts("CF"sv, "W"sv),
    .sample = Sample,
    .sampleLength = 0,
};
