// Carved .tif, .tiff files: the table rows, the match and length rules, and a first sector the
// match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"tif", kFileTypeTif},
    {"tiff", kFileTypeTif},
};

std::vector<uint8_t> Sample() {
  return {'I', 'I', '*', 0x00};
}

}  // namespace

FileTypeId MatchTiff(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 4)) return FILE_TYPE_NONE;
  return Eq(b, "MM\0*", 4) || Eq(b, "II*\0", 4) ? kFileTypeTif : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kTiffFormat = {
    .rows = kRows,
    .match = MatchTiff,
    .length = GetLengthUntilNextFile128M,
    .signature = Starts("MI"sv, "MI"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
