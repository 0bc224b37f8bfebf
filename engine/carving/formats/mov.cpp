// Carved .mov files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mov", kFileTypeMov},
};

std::vector<uint8_t> Sample() {
  return {0x01, 0x01, 0x01, 0x01, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '};
}

}  // namespace

FileTypeId MatchMov(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  if (Eq(b, "moov", 4)) return kFileTypeMov;
  return Eq(b + 4, "ftyp", 4) && Eq(b + 8, "qt  ", 4) ? kFileTypeMov : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kMovFormat = {
    .rows = kRows,
    .match = MatchMov,
    .length = GetLengthUntilNextFile6G,
    .signature = StartsOrAt("m"sv, "o"sv, 4, "ftyp"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
