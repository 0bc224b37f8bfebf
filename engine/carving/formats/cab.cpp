// Carved .cab files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"cab", kFileTypeCab},
};

std::vector<uint8_t> Sample() {
  return {'M', 'S', 'C', 'F'};
}

}  // namespace

FileTypeId MatchCab(const uint8_t* b, int32_t n) {
  return Has(b, n, 36) && Eq(b, "MSCF", 4) ? kFileTypeCab : FILE_TYPE_NONE;
}

uint64_t GetCabLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 36) return SectorSize();
  return Capped(ReadLe32(b + 8), kGiB);
}

extern constinit const CarveFormat kCabFormat = {
    .rows = kRows,
    .match = MatchCab,
    .length = GetCabLength,
    .signature = Starts("M"sv, "S"sv),
    .sample = Sample,
    .sampleLength = 0,
};
